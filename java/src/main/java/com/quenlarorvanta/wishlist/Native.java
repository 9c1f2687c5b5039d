package com.quenlarorvanta.wishlist;

/**
 * The JNI glue (libquenlar-orvanta-wishlist-jni.so) over the C library
 * (libquenlar-orvanta-wishlist-client.so). Texts go in as NUL-terminated
 * UTF-8 byte arrays and come back as UTF-8 byte arrays. Failures arrive as
 * exceptions thrown by the glue right after the failing call, on the same
 * thread, carrying the library's message.
 */
final class Native {
  private Native() {}

  // Runs before the first native call, as any class initialiser does. The C
  // library first, so that the glue's dependency on it is met by the copy
  // already loaded, wherever the platform looks for libraries.
  static {
    System.loadLibrary("quenlar-orvanta-wishlist-client");
    System.loadLibrary("quenlar-orvanta-wishlist-jni");
  }

  static native long create();

  static native void destroy(long ctx);

  /** The item count; throws WishlistException or OutOfMemoryError. */
  static native int load(long ctx, byte[] body, int length) throws WishlistException;

  static native boolean isWished(long ctx, int kind, byte[] id);

  static native int count(long ctx);

  /** 1 added, 0 removed; throws OutOfMemoryError. */
  static native int toggle(long ctx, int kind, byte[] id, byte[] title, byte[] artist);

  static native byte[] exportJson(long ctx);

  static native byte[] mineUrl(byte[] hubBase);

  static native byte[] wishRequest(
      byte[] hubBase, boolean add, int kind, byte[] id, byte[] title, byte[] artist);

  static native byte[] version();

  static native int selfTest();
}
