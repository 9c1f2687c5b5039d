/*
 * UTF-16 to strict UTF-8 for the JNI glue (utf8_encode.h): ASCII runs a
 * vector at a time (SSE2 on x86, NEON on AArch64) or a 64-bit word at a
 * time, everything else one unit at a time.
 */
#include "utf8_encode.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

static int is_high(uint16_t c) { return c >= 0xd800 && c <= 0xdbff; }
static int is_low(uint16_t c) { return c >= 0xdc00 && c <= 0xdfff; }

#if defined(__SSE2__) || defined(__aarch64__)
/* Whether the 16 units at u are all in 1..0x7f; if so they are copied to o
 * as bytes. */
static int ascii16(const uint16_t *u, unsigned char *o) {
#if defined(__SSE2__)
  /* Saturated to bytes, a unit from 0x80 has its top bit set, and one from
   * 0x8000 (negative as an int16) becomes 0, as 0 stays 0. */
  const __m128i b = _mm_packus_epi16(_mm_loadu_si128((const __m128i *)(const void *)u),
                                     _mm_loadu_si128((const __m128i *)(const void *)(u + 8)));
  if (_mm_movemask_epi8(_mm_or_si128(b, _mm_cmpeq_epi8(b, _mm_setzero_si128()))) != 0) return 0;
  _mm_storeu_si128((__m128i *)(void *)o, b);
#else
  /* Narrowed with saturation, a unit from 0x80 stays from 0x80. */
  const uint8x16_t b = vcombine_u8(vqmovn_u16(vld1q_u16(u)), vqmovn_u16(vld1q_u16(u + 8)));
  if (vmaxvq_u8(b) >= 0x80 || vminvq_u8(b) == 0) return 0;
  vst1q_u8(o, b);
#endif
  return 1;
}
#endif

/* The length of the run of units in 1..0x7f at the start of u (at most n),
 * copied to o as bytes: 16 units a step with SSE2 or NEON, the last fewer
 * than 16 of at least 16 as the last 16 (which overlap units already
 * copied), then 4 a step in a 64-bit word (every Android ABI is
 * little-endian), then one at a time. Ids are mostly ASCII, so this
 * converts most of them whole, an ASCII one of 17 to 32 units in two steps. */
static int32_t ascii_prefix(const uint16_t *u, int32_t n, unsigned char *o) {
  int32_t i = 0;
#if defined(__SSE2__) || defined(__aarch64__)
  while (n - i >= 16 && ascii16(u + i, o + i)) i += 16;
  if (i < n && n - i < 16 && i >= 16 && ascii16(u + n - 16, o + n - 16)) return n;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; n - i >= 4; i += 4) {
    uint64_t x;
    memcpy(&x, u + i, sizeof x);
    /* A unit from 0x80 sets a bit of 0xff80 in x, a unit 0 one in x - 1
     * (it becomes 0xffff); the borrow of a 0 only reaches the units above
     * it, which are then refused with it. */
    if (((x | (x - UINT64_C(0x0001000100010001))) & UINT64_C(0xff80ff80ff80ff80)) != 0) break;
    x = (x | (x >> 8)) & UINT64_C(0x0000ffff0000ffff); /* the bytes in 0, 1, 4, 5 */
    x |= x >> 16;                                      /* and then in 0 to 3 */
    const uint32_t four = (uint32_t)x;
    memcpy(o + i, &four, sizeof four);
  }
#endif
  for (; i < n && (uint16_t)(u[i] - 1) < 0x7f; i++) o[i] = (unsigned char)u[i];
  return i;
}

int32_t utf8_encode(const uint16_t *u, int32_t n, char *out, int32_t *bad) {
  int32_t i = ascii_prefix(u, n, (unsigned char *)out);
  unsigned char *o = (unsigned char *)out + i;
  for (; i < n; i++) {
    const uint16_t c = u[i];
    if (c < 0x80) {
      if (c == 0) {
        *bad = i;
        return UTF8_NUL;
      }
      *o++ = (unsigned char)c;
    } else if (c < 0x800) {
      *o++ = (unsigned char)(0xc0 | (c >> 6));
      *o++ = (unsigned char)(0x80 | (c & 0x3f));
    } else if (is_high(c) && i + 1 < n && is_low(u[i + 1])) {
      const uint32_t cp = 0x10000 + (((uint32_t)c - 0xd800) << 10) + ((uint32_t)u[++i] - 0xdc00);
      *o++ = (unsigned char)(0xf0 | (cp >> 18));
      *o++ = (unsigned char)(0x80 | ((cp >> 12) & 0x3f));
      *o++ = (unsigned char)(0x80 | ((cp >> 6) & 0x3f));
      *o++ = (unsigned char)(0x80 | (cp & 0x3f));
    } else if (is_high(c) || is_low(c)) {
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
