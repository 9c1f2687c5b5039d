package com.quenlarorvanta.wishlist;

/**
 * The test suite's failing heap, preloaded into this JVM (ctest's
 * java_native_heap runs it with LD_PRELOAD): allocation number nth that the
 * wishlist's native code makes on the calling thread fails, and with
 * everyAfter every one after it too.
 */
final class FailingHeap {
  private FailingHeap() {}

  static {
    System.loadLibrary("tarvo-failing-heap");  // the preloaded copy
    if (onlyFromLibraries() == 0) throw new AssertionError("the wishlist's libraries are not loaded");
  }

  /** Limits failures to the wishlist's objects and yyjson; their code ranges found. */
  private static native int onlyFromLibraries();

  static native void arm(long nth, boolean everyAfter);

  /** Stops failing; whether an injected failure happened since arm. */
  static native boolean disarm();
}
