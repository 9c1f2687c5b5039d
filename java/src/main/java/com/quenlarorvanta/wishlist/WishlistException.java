package com.quenlarorvanta.wishlist;

import org.jetbrains.annotations.Nullable;

/**
 * A mine response the library refused. {@link #getMessage()} is the library's
 * own message, such as {@code "invalid json"} for a body that is not JSON; the
 * wishlist keeps the items it had.
 */
public class WishlistException extends Exception {
  private static final long serialVersionUID = 1L;

  /**
   * A refusal with the library's message.
   *
   * @param message the library's message, such as {@code "invalid json"}
   */
  public WishlistException(@Nullable String message) {
    super(message);
  }
}
