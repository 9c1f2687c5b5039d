package com.quenlarorvanta.wishlist;

import java.nio.charset.StandardCharsets;

/**
 * Strict UTF-8 for a body that arrives as a string: real UTF-8 (never Java's
 * modified form), and a lone surrogate refused rather than replaced by
 * {@code '?'}, as {@link String#getBytes} would. The other texts are
 * converted by the glue itself, with the same refusals.
 */
final class Utf8 {
  private Utf8() {}

  /** The UTF-8 bytes of {@code s}, exactly; U+0000 is allowed. */
  static byte[] exact(String s, String what) {
    final int n = s.length();
    for (int i = 0; i < n; i++) {
      char c = s.charAt(i);
      if (Character.isSurrogate(c)) {
        if (Character.isHighSurrogate(c) && i + 1 < n && Character.isLowSurrogate(s.charAt(i + 1))) {
          i++;
        } else {
          throw new IllegalArgumentException(what + " has a lone surrogate at index " + i);
        }
      }
    }
    return s.getBytes(StandardCharsets.UTF_8);
  }
}
