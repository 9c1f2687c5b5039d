/*
 * The glue's UTF-16 to UTF-8 conversion (utf8_encode, with its 16-unit
 * steps in SSE2 or NEON, its 4-unit steps and its last 16 units of an ASCII
 * text taken as one step) against a plain one, unit by unit: every length up to
 * 70 units, each with one unit of a table of edge values at each position
 * (alone, and followed by a low surrogate). Built for every architecture
 * the glue is, so that the NEON and plain paths run too (under qemu-user
 * in the cross builds), where no JVM runs the Java suite.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "utf8_encode.h"

/* The same contract as utf8_encode, one unit at a time. */
static int32_t plain(const uint16_t *u, int32_t n, char *out, int32_t *bad) {
  unsigned char *o = (unsigned char *)out;
  for (int32_t i = 0; i < n; i++) {
    const uint32_t c = u[i];
    if (c == 0) {
      *bad = i;
      return UTF8_NUL;
    }
    if (c < 0x80) {
      *o++ = (unsigned char)c;
    } else if (c < 0x800) {
      *o++ = (unsigned char)(0xc0 | (c >> 6));
      *o++ = (unsigned char)(0x80 | (c & 0x3f));
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && u[i + 1] >= 0xdc00 &&
               u[i + 1] <= 0xdfff) {
      const uint32_t cp = 0x10000 + ((c - 0xd800) << 10) + (u[++i] - 0xdc00u);
      *o++ = (unsigned char)(0xf0 | (cp >> 18));
      *o++ = (unsigned char)(0x80 | ((cp >> 12) & 0x3f));
      *o++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3f));
      *o++ = (unsigned char)(0x80 | (cp & 0x3f));
    } else if (c >= 0xd800 && c <= 0xdfff) {
      *bad = i;
      return UTF8_LONE_SURROGATE;
    } else {
      *o++ = (unsigned char)(0xe0 | (c >> 12));
      *o++ = (unsigned char)(0x80 | ((c >> 6) & 0x3f));
      *o++ = (unsigned char)(0x80 | (c & 0x3f));
    }
  }
  *o = '\0';
  return (int32_t)(o - (unsigned char *)out);
}

int main(void) {
  /* Around each bound the steps test: 0, the ASCII range, 0x80 and 0x8000
   * (where saturation to a byte changes), the 2- and 3-byte forms, the
   * surrogates, and units whose low or high byte alone looks like ASCII. */
  static const uint16_t edges[] = {0,      1,      0x7f,   0x80,   0xff,   0x100,  0x17f,
                                   0x7ff,  0x800,  0x7fff, 0x8000, 0x8001, 0xd7ff, 0xd800,
                                   0xdbff, 0xdc00, 0xdfff, 0xe000, 0xff7f, 0xffff, 0x4141};
  enum { kMost = 70 };
  long checked = 0, wrong = 0;
  for (int32_t n = 1; n <= kMost; n++) {
    for (int32_t at = 0; at < n; at++) {
      for (size_t e = 0; e < sizeof edges / sizeof edges[0]; e++) {
        for (int pair = 0; pair < 2; pair++) {
          uint16_t u[kMost];
          for (int32_t i = 0; i < n; i++) u[i] = (uint16_t)('!' + (i * 7) % 94);
          u[at] = edges[e];
          if (pair && at + 1 < n) u[at + 1] = 0xdc00;
          char got[3 * kMost + 1], want[3 * kMost + 1];
          int32_t got_bad = -9, want_bad = -9;
          const int32_t r = utf8_encode(u, n, got, &got_bad);
          const int32_t w = plain(u, n, want, &want_bad);
          checked++;
          if (r != w || (w >= 0 && memcmp(got, want, (size_t)w + 1) != 0) ||
              (w < 0 && got_bad != want_bad)) {
            if (wrong++ < 5) {
              printf("length %d, unit %04x at %d%s: %d (at %d), want %d (at %d)\n", (int)n,
                     edges[e], (int)at, pair ? " before a low surrogate" : "", (int)r, (int)got_bad,
                     (int)w, (int)want_bad);
            }
          }
        }
      }
    }
  }
  printf("%ld texts, %ld converted wrongly\n", checked, wrong);
  return wrong != 0;
}
