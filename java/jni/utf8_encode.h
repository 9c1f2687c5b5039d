/*
 * The glue's UTF-16 to UTF-8 conversion: Java's strings as the strict UTF-8
 * the library takes (real four-byte forms for surrogate pairs, never Java's
 * modified UTF-8), with U+0000 and lone surrogates refused. No JNI: the
 * glue passes a string's units as they are (jchar is a uint16_t), and the
 * test (java/src/test/native/encode_test.c) links this unit alone.
 */
#ifndef TARVO_JNI_UTF8_ENCODE_H
#define TARVO_JNI_UTF8_ENCODE_H

#include <stdint.h>

/* What utf8_encode returns for a unit that cannot cross. */
enum {
  UTF8_NUL = -1,           /* U+0000: the library would cut the text there */
  UTF8_LONE_SURROGATE = -2 /* a high surrogate not followed by a low one, or a low one alone */
};

/* Encodes the n units at u into out, which has room for 3 * n + 1 bytes
 * (a unit takes at most 3 bytes, a pair of two takes 4), NUL-terminated.
 * The number of bytes before the NUL; or, at the first unit that cannot
 * cross, UTF8_NUL or UTF8_LONE_SURROGATE with that unit's index in *bad. */
int32_t utf8_encode(const uint16_t *u, int32_t n, char *out, int32_t *bad);

#endif
