package com.quenlarorvanta.wishlist;

/**
 * The JNI glue (libquenlar-orvanta-wishlist-jni.so) over the C library
 * (libquenlar-orvanta-wishlist-client.so). Its JNI_OnLoad registers these
 * methods by name and signature (java/jni/tarvo_jni.c, table kMethods): a
 * shrinker must keep this class's name and its natives (java/proguard.txt).
 *
 * <p>Kinds cross as {@link Kind#value}. Strings cross as they are and are
 * converted to strict UTF-8 by the glue, which throws
 * IllegalArgumentException for U+0000 or a lone surrogate; texts come back as
 * UTF-8 byte arrays. Failures arrive as exceptions thrown by the glue right
 * after the failing call, on the same thread.
 */
final class Native {
  private Native() {}

  // Runs before the first native call, as any class initialiser does:
  // the C library first, then the glue (NativeLoader).
  static {
    NativeLoader.load();
  }

  /** A new context; throws OutOfMemoryError. */
  static native long create();

  static native void destroy(long ctx);

  /** The item count; throws WishlistException or OutOfMemoryError. */
  static native int load(long ctx, byte[] body, int length) throws WishlistException;

  /** idLength: id.length(), which saves the glue a call back into the JVM. */
  static native boolean isWished(long ctx, int kind, String id, int idLength);

  /**
   * The lookups of a page laid out as IdPage describes: count ids, whose
   * units start at page[base]; the answers are marked in page. Throws
   * IllegalArgumentException naming the first refused id as ids[i].
   */
  static native void wishedAmong(long ctx, int kind, char[] page, int count, int base);

  static native int count(long ctx);

  /** 1 added, 0 removed; throws OutOfMemoryError. Null title or artist is "". */
  static native int toggle(long ctx, int kind, String id, String title, String artist);

  static native byte[] exportJson(long ctx);

  /** Null hubBase is the default hub. */
  static native byte[] mineUrl(String hubBase);

  static native byte[] wishRequest(
      String hubBase, boolean add, int kind, String id, String title, String artist);

  static native byte[] version();

  /**
   * The glue's version, the version of the library it is bound to and the
   * path that library was loaded from, NUL-separated (NativeLoader checks
   * them).
   */
  static native byte[] linkedClient();

  static native int selfTest();
}
