package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Every Java call that allocates native memory, with that memory failing at
 * the 1st, 2nd, ... allocation (and, in a second mode, at every one from the
 * nth on): each run gives the healthy result or throws OutOfMemoryError, and
 * after an OutOfMemoryError the items are as before. Runs only in a JVM with
 * the failing heap preloaded (ctest's java_native_heap).
 */
@Tag("native-heap")
class NativeHeapFailureTest {
  // Longer than the glue converts on the stack, so its heap path fails too.
  private static final String LONG = repeat("Long title \u00e9 \ud83c\udfb5 ", 20);

  private static String repeat(String s, int n) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < n; i++) b.append(s);
    return b.toString();
  }

  private interface Undo {
    void run() throws Exception;
  }

  /**
   * The one loop of these tests. Runs call under each injection until a run
   * meets none; returns the runs that threw OutOfMemoryError. After a run
   * that succeeded, undo (when given) puts w back as it was.
   */
  private static <T> int eachFailure(Wishlist w, Callable<T> call, T healthy, Undo undo)
      throws Exception {
    final String before = w != null ? w.exportJson() : null;
    int thrown = 0;
    for (boolean everyAfter : new boolean[] {false, true}) {
      for (long nth = 1; ; nth++) {
        final String at = "at " + nth + (everyAfter ? " and after" : "");
        T got = null;
        OutOfMemoryError oom = null;
        boolean met;
        FailingHeap.arm(nth, everyAfter);
        try {
          got = call.call();
        } catch (OutOfMemoryError e) {
          oom = e;
        } finally {
          met = FailingHeap.disarm();
        }
        if (oom != null) {
          assertTrue(met, at + ": " + oom);
          assertEquals("out of native memory", oom.getMessage(), at);
          if (w != null) assertEquals(before, w.exportJson(), at + ": items changed");
          thrown++;
        } else {
          assertEquals(healthy, got, at);  // a failure the call could absorb, or none
          if (undo != null) undo.run();
        }
        if (!met) break;
        if (nth > 100000) fail("no end to the allocations");
      }
    }
    return thrown;
  }

  private static byte[] sample() throws Exception {
    return Files.readAllBytes(Paths.get(System.getProperty("tarvo.sample")));
  }

  @Test
  void loadThrowsAndKeepsTheItems() throws Exception {
    final byte[] body = sample();
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.TRACK, "kept", LONG, "A");
      final String before = w.exportJson();
      assertTrue(eachFailure(w, () -> w.load(body), 5, () -> w.load(before)) > 0);
    }
  }

  @Test
  void toggleThrowsAndKeepsTheItems() throws Exception {
    try (Wishlist w = new Wishlist()) {
      w.load(sample());
      Callable<Boolean> add = () -> w.toggle(Kind.PLAYLIST, "pl-new", LONG, "Artist");
      Undo remove = () -> assertEquals(false, w.toggle(Kind.PLAYLIST, "pl-new", null, null));
      assertTrue(eachFailure(w, add, true, remove) > 0);
    }
  }

  @Test
  void textsAndRequestsThrowWhole() throws Exception {
    try (Wishlist w = new Wishlist()) {
      w.load(sample());
      w.toggle(Kind.TRACK, "t", LONG, "A");
      assertTrue(eachFailure(w, w::exportJson, w.exportJson(), null) > 0);
      Callable<String> bytes = () -> Arrays.toString(w.exportJsonBytes());
      assertTrue(eachFailure(w, bytes, bytes.call(), null) > 0);
      // Nothing is written when the export cannot be had.
      Callable<String> write = () -> {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try {
          w.writeJson(out);
        } catch (OutOfMemoryError e) {
          assertEquals(0, out.size());
          throw e;
        }
        return out.toString("UTF-8");
      };
      assertTrue(eachFailure(w, write, w.exportJson(), null) > 0);
      assertTrue(eachFailure(w, w::items, w.items(), null) > 0);
      Callable<String> request =
          () -> Wishlist.wishRequest(LONG, true, Kind.ALBUM, "alb-1", LONG, "A").getJson();
      assertTrue(eachFailure(null, request, request.call(), null) > 0);
      // An id too long for the glue's run of a page, which converts it on the heap.
      List<String> page = Arrays.asList("t", repeat(LONG, 6));
      Callable<String> among = () -> Arrays.toString(w.wishedAmong(Kind.TRACK, page));
      assertTrue(eachFailure(w, among, among.call(), null) > 0);
      Callable<String> url = () -> Wishlist.mineUrl(LONG);
      assertTrue(eachFailure(null, url, url.call(), null) > 0);
    }
  }

  @Test
  void createThrows() throws Exception {
    Callable<Integer> create =
        () -> {
          try (Wishlist w = new Wishlist()) {
            return w.getCount();
          }
        };
    assertTrue(eachFailure(null, create, 0, null) > 0);
  }
}
