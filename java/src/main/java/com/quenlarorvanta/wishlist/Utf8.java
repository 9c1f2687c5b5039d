package com.quenlarorvanta.wishlist;

/**
 * Strict UTF-8 for what crosses into the library: real UTF-8 (never Java's
 * modified form), a lone surrogate refused rather than replaced, and texts
 * that the library reads up to a NUL refused when they hold U+0000, which
 * would cut them short and merge distinct ids.
 */
final class Utf8 {
  private Utf8() {}

  /** The bytes of {@code s} followed by one NUL, for a NUL-terminated text. */
  static byte[] terminated(String s, String what) {
    return encode(s, what, true);
  }

  /** The bytes of {@code s}, exactly; U+0000 is allowed. */
  static byte[] exact(String s, String what) {
    return encode(s, what, false);
  }

  private static byte[] encode(String s, String what, boolean terminated) {
    if (s == null) throw new NullPointerException(what);
    final int n = s.length();
    long size = terminated ? 1 : 0;
    for (int i = 0; i < n; i++) {
      char c = s.charAt(i);
      if (c < 0x80) {
        if (c == 0 && terminated) {
          throw new IllegalArgumentException(what + " contains U+0000 at index " + i);
        }
        size += 1;
      } else if (c < 0x800) {
        size += 2;
      } else if (Character.isHighSurrogate(c) && i + 1 < n
          && Character.isLowSurrogate(s.charAt(i + 1))) {
        size += 4;
        i++;
      } else if (Character.isSurrogate(c)) {
        throw new IllegalArgumentException(what + " has a lone surrogate at index " + i);
      } else {
        size += 3;
      }
    }
    if (size > Integer.MAX_VALUE - 8) throw new OutOfMemoryError(what + " is too long");
    byte[] out = new byte[(int) size];
    int at = 0;
    for (int i = 0; i < n; i++) {
      char c = s.charAt(i);
      if (c < 0x80) {
        out[at++] = (byte) c;
      } else if (c < 0x800) {
        out[at++] = (byte) (0xc0 | (c >> 6));
        out[at++] = (byte) (0x80 | (c & 0x3f));
      } else if (Character.isHighSurrogate(c)) {
        int cp = Character.toCodePoint(c, s.charAt(++i));
        out[at++] = (byte) (0xf0 | (cp >> 18));
        out[at++] = (byte) (0x80 | ((cp >> 12) & 0x3f));
        out[at++] = (byte) (0x80 | ((cp >> 6) & 0x3f));
        out[at++] = (byte) (0x80 | (cp & 0x3f));
      } else {
        out[at++] = (byte) (0xe0 | (c >> 12));
        out[at++] = (byte) (0x80 | ((c >> 6) & 0x3f));
        out[at++] = (byte) (0x80 | (c & 0x3f));
      }
    }
    return out;  // when terminated, the last byte is already 0
  }
}
