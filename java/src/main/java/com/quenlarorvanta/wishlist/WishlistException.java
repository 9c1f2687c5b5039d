package com.quenlarorvanta.wishlist;

/**
 * A mine response the library refused. {@link #getMessage()} is the library's
 * own message, such as {@code "invalid json"} for a body that is not JSON; the
 * wishlist keeps the items it had.
 */
public class WishlistException extends Exception {
  private static final long serialVersionUID = 1L;

  public WishlistException(String message) {
    super(message);
  }
}
