package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.AbstractList;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.LinkedHashSet;
import java.util.LinkedList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;

/** wishedAmong answers each id as isWished does and refuses what isWished refuses. */
class PageLookupTest {
  private static String repeat(String s, int n) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < n; i++) b.append(s);
    return b.toString();
  }

  // Ids of every length around the glue's steps (16 and 4 units at a time,
  // and the last 16 of an ASCII id as one step), non-ASCII ones (also where
  // only that last step would meet them), and ones longer than its run of
  // 4096 bytes.
  private static List<String> ids() {
    List<String> ids = new ArrayList<String>();
    for (int len = 1; len <= 40; len++) ids.add(repeat("x", len - 1) + (char) ('a' + len % 26));
    ids.add("trk-\u00e9t\u00e9");
    ids.add("\ud83c\udfb5-" + repeat("y", 20));
    ids.add(repeat("z", 17) + "\u65e5\u672c" + repeat("z", 17));
    for (int len : new int[] {17, 24, 31, 33, 47}) {
      ids.add(repeat("w", len - 1) + "\u00e9");
      ids.add(repeat("v", len - 3) + "\u20ac" + "vv");
    }
    ids.add(repeat("u", 20) + "\ud83c\udfb5");
    for (int i = 0; i < 30; i++) ids.add(i + repeat("-", 300));  // more than a run's bytes
    ids.add(repeat("long", 400));  // 1,600 units: too long for a run
    ids.add(repeat("\u00e9", 3000));
    return ids;
  }

  private static String jsonArray(Collection<String> ids) {
    StringBuilder b = new StringBuilder("[");
    for (String id : ids) b.append(b.length() > 1 ? ",\"" : "\"").append(id).append('"');
    return b.append(']').toString();
  }

  /**
   * wishedAmong, and isWished, answer as the items held say. The items are
   * loaded from JSON that Java encoded to UTF-8, so that a fault in the
   * glue's conversion, which both share, shows here.
   */
  @Test
  void answersAsTheItemsHeldSay() throws Exception {
    List<String> ids = ids();
    Set<String> tracks = new LinkedHashSet<String>();
    Set<String> albums = new LinkedHashSet<String>();
    List<String> page = new ArrayList<String>();
    for (int i = 0; i < ids.size(); i++) {
      if (i % 3 != 1) tracks.add(ids.get(i));
      if (i % 3 == 2) albums.add(ids.get(i) + "-album");
      page.add(ids.get(i));
      page.add(ids.get(i) + "-album");  // wished as an album only
    }
    // More short ids than a run holds, and the scratch arrays reused.
    List<String> many = new ArrayList<String>();
    for (int i = 0; i < 300; i++) {
      many.add("n" + i);
      if (i % 2 == 0) tracks.add("n" + i);
    }
    // Ids too long for a run each followed by short ones, wished or not.
    List<String> mixed = new ArrayList<String>();
    for (int i = 0; i < 8; i++) {
      mixed.add(repeat("m", 1366 + i));
      if (i % 2 == 0) tracks.add(repeat("m", 1366 + i));
      for (int j = 0; j < 3; j++) mixed.add("n" + (2 * i + j));
    }
    try (Wishlist w = new Wishlist()) {
      w.load("{\"tracks\":" + jsonArray(tracks) + ",\"albums\":" + jsonArray(albums) + "}");
      for (int round = 0; round < 2; round++) {
        for (List<String> p : Arrays.asList(page, many, mixed, new LinkedList<String>(page))) {
          boolean[] want = new boolean[p.size()];
          for (int i = 0; i < want.length; i++) want[i] = tracks.contains(p.get(i));
          assertArrayEquals(want, w.wishedAmong(Kind.TRACK, p));
          assertArrayEquals(want, oneByOne(w, p));
        }
      }
      assertArrayEquals(new boolean[] {false, true}, w.wishedAmong(Kind.ALBUM,
          Arrays.asList(ids.get(0) + "-album", ids.get(2) + "-album")));
      assertArrayEquals(new boolean[0], w.wishedAmong(Kind.TRACK, Collections.<String>emptyList()));
    }
  }

  /** Each page holds one refused id; the first refused, in order, is the one thrown. */
  @Test
  void refusesTheFirstIdThatIsWishedRefuses() {
    String ok = repeat("k", 39);
    String longOk = repeat("l", 2000);
    Object[][] cases = {
      // page, exception, message
      {Arrays.asList(ok, null), NullPointerException.class, "ids[1]"},
      {Arrays.asList(ok, ""), IllegalArgumentException.class, "ids[1] is empty"},
      // U+0000 and lone surrogates where each of the glue's steps meets them.
      {Arrays.asList("a\u0000b"), IllegalArgumentException.class, "ids[0] contains U+0000 at index 1"},
      {Arrays.asList("ab\u0000" + ok), IllegalArgumentException.class,
          "ids[0] contains U+0000 at index 2"},
      {Arrays.asList(ok, "abcd\u0000fg"), IllegalArgumentException.class,
          "ids[1] contains U+0000 at index 4"},
      {Arrays.asList(ok, repeat("a", 17) + "\u0000"), IllegalArgumentException.class,
          "ids[1] contains U+0000 at index 17"},
      {Arrays.asList(ok, "x\ud800"), IllegalArgumentException.class,
          "ids[1] has a lone surrogate at index 1"},
      {Arrays.asList(repeat("a", 15) + "\udc00" + ok), IllegalArgumentException.class,
          "ids[0] has a lone surrogate at index 15"},
      {Arrays.asList(longOk, longOk + "\udbff"), IllegalArgumentException.class,
          "ids[1] has a lone surrogate at index 2000"},
      {Arrays.asList(ok, "\ud800", null), IllegalArgumentException.class,
          "ids[1] has a lone surrogate at index 0"},
      {Arrays.asList(ok, null, "\ud800"), NullPointerException.class, "ids[1]"},
      {Arrays.asList("", "\u0000"), IllegalArgumentException.class, "ids[0] is empty"},
    };
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.TRACK, ok, null, null);
      for (Object[] c : cases) {
        @SuppressWarnings("unchecked")
        List<String> page = (List<String>) c[0];
        @SuppressWarnings("unchecked")
        Class<? extends Throwable> type = (Class<? extends Throwable>) c[1];
        Throwable e = assertThrows(type, () -> w.wishedAmong(Kind.TRACK, page), page.toString());
        assertEquals(c[2], e.getMessage());
        // isWished refuses that id too, with the same exception.
        String bad = page.get(Integer.parseInt(((String) c[2]).replaceAll("ids\\[(\\d+)].*", "$1")));
        assertThrows(type, () -> w.isWished(Kind.TRACK, bad));
      }
      assertArrayEquals(new boolean[] {true}, w.wishedAmong(Kind.TRACK, Arrays.asList(ok)));
      assertThrows(NullPointerException.class, () -> w.wishedAmong(null, Arrays.asList(ok)));
      assertThrows(NullPointerException.class, () -> w.wishedAmong(Kind.TRACK, null));
    }
    Wishlist closed = new Wishlist();
    closed.close();
    assertThrows(IllegalStateException.class, () -> closed.wishedAmong(null, null));
  }

  private static boolean[] oneByOne(Wishlist w, List<String> ids) {
    boolean[] out = new boolean[ids.size()];
    for (int i = 0; i < out.length; i++) out[i] = w.isWished(Kind.TRACK, ids.get(i));
    return out;
  }

  /**
   * A list that looks up another page of the same wishlist while it is read
   * (a row model asking about related rows; the monitor is re-entrant) gets
   * its own answers: the inner page, of ids longer or shorter than the
   * outer's, leaves the outer page as it was.
   */
  @Test
  void aListThatLooksUpAnotherPageWhileItIsReadGetsItsOwnAnswers() {
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.TRACK, "hit-1", null, null);
      w.toggle(Kind.TRACK, "hit-2", null, null);
      final List<String> outer = Arrays.asList("hit-1", "miss-aaaa", "hit-2", "miss-bbbb");
      List<List<String>> inners = Arrays.asList(
          Arrays.asList("nope!", "nope-2"),
          Arrays.asList(repeat("z", 40), "yyyyyyyyyyyy", "hit-1", "hit-2", "x"));
      for (final List<String> inner : inners) {
        w.wishedAmong(Kind.TRACK, Arrays.asList("warm"));  // the page's array is kept from here on
        final boolean[][] innerAnswer = new boolean[1][];
        List<String> rows = new AbstractList<String>() {
          @Override
          public int size() {
            return outer.size();
          }

          @Override
          public String get(int i) {
            if (i == 2) innerAnswer[0] = w.wishedAmong(Kind.TRACK, inner);
            return outer.get(i);
          }
        };
        assertArrayEquals(new boolean[] {true, false, true, false}, w.wishedAmong(Kind.TRACK, rows));
        assertArrayEquals(oneByOne(w, inner), innerAnswer[0]);
      }
    }
  }

  /**
   * A list that another thread changes while it is read is answered for one
   * state of it, as its own snapshot (toArray) gives it. Here the change
   * comes between its size() and the reading of its elements, as another
   * thread's add could.
   */
  @Test
  void aListChangedWhileItIsReadIsAnsweredForOneStateOfIt() {
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.TRACK, "row-1", null, null);
      w.toggle(Kind.TRACK, "late-1", null, null);
      for (final boolean grow : new boolean[] {true, false}) {
        final int[] calls = {0};
        @SuppressWarnings("serial")
        List<String> rows = new CopyOnWriteArrayList<String>(Arrays.asList("row-0", "row-1", "row-2")) {
          @Override
          public int size() {
            int n = super.size();
            if (calls[0]++ == 0) {
              if (grow) {
                add("late-0");
                add("late-1");
              } else {
                remove(2);
              }
            }
            return n;
          }
        };
        boolean[] got = w.wishedAmong(Kind.TRACK, rows);
        assertArrayEquals(oneByOne(w, Arrays.asList(rows.toArray(new String[0]))), got);
      }
    }
  }

  private interface Use {
    void on(Wishlist w) throws Exception;
  }

  /** The list of ids whose toArray() first does use to w, as a row model's code might. */
  private static List<String> usingOnRead(final Wishlist w, final Use use, final String... ids) {
    return new AbstractList<String>() {
      @Override
      public int size() {
        return ids.length;
      }

      @Override
      public String get(int i) {
        return ids[i];
      }

      @Override
      public Object[] toArray() {
        try {
          use.on(w);
        } catch (Exception e) {
          throw new AssertionError(e);
        }
        return ids.clone();
      }
    };
  }

  /**
   * A list whose own code uses the same wishlist as it is read (closes it,
   * loads it, toggles, looks up) has done so before the page is looked up,
   * which is then answered for the items it left, or refused if it closed
   * the wishlist. A lookup in the context read before the list ran would
   * read memory the close or the load released (AddressSanitizer names it
   * in the asan build's java_asan; a plain JVM answers from the old items or
   * crashes).
   */
  @Test
  void aListThatUsesTheWishlistAsItIsReadComesFirst() throws Exception {
    Object[][] cases = {
      // what the list does, the answer for {"a", "b", "c"} ("a" and "c" wished before)
      {(Use) w -> w.close(), IllegalStateException.class},
      {(Use) w -> w.load("{\"tracks\":[\"b\"]}"), new boolean[] {false, true, false}},
      {(Use) w -> {
        w.load("{\"tracks\":[\"b\"]}");
        w.close();
      }, IllegalStateException.class},
      {(Use) w -> {
        w.toggle(Kind.TRACK, "a", null, null);
        w.toggle(Kind.TRACK, "b", null, null);
      }, new boolean[] {false, true, true}},
      {(Use) w -> {
        assertTrue(w.isWished(Kind.TRACK, "a"));
        assertArrayEquals(new boolean[] {false, true},
            w.wishedAmong(Kind.TRACK, Arrays.asList(repeat("b", 300), "c")));
      }, new boolean[] {true, false, true}},
    };
    for (int i = 0; i < cases.length; i++) {
      Wishlist w = new Wishlist();
      try {
        w.load("{\"tracks\":[\"a\",\"c\"]}");
        w.wishedAmong(Kind.TRACK, Arrays.asList("warm"));  // the page's array is kept from here on
        List<String> rows = usingOnRead(w, (Use) cases[i][0], "a", "b", "c");
        if (cases[i][1] instanceof boolean[]) {
          assertArrayEquals((boolean[]) cases[i][1], w.wishedAmong(Kind.TRACK, rows), "case " + i);
        } else {
          assertThrows(IllegalStateException.class, () -> w.wishedAmong(Kind.TRACK, rows),
              "case " + i);
        }
      } finally {
        w.close();
      }
    }
  }

  /**
   * A list is taken as its toArray() gives it: one whose size() lies is
   * answered for its elements, and what a list should never hold (a null
   * snapshot, an element that is no String) is refused as documented, in
   * list order with the other refusals.
   */
  @Test
  void aListIsTakenAsItsToArrayGivesIt() {
    Object[][] cases = {
      // size(), toArray(), the answer or the exception's message
      {Integer.MAX_VALUE, new Object[] {"a"}, new boolean[] {true}},
      {-1, new String[] {"b", "a"}, new boolean[] {false, true}},
      {0, null, "ids.toArray() returned null"},
      {2, new Object[] {"a", 7}, "ids[1] is not a String but a java.lang.Integer"},
      {2, new Object[] {"a", new StringBuilder("a")},
          "ids[1] is not a String but a java.lang.StringBuilder"},
      {2, new Object[] {"\ud800", 7}, "ids[0] has a lone surrogate at index 0"},
      {2, new Object[] {7, null}, "ids[0] is not a String but a java.lang.Integer"},
    };
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.TRACK, "a", null, null);
      for (Object[] c : cases) {
        final int size = (Integer) c[0];
        final Object[] elements = (Object[]) c[1];
        List<String> rows = new AbstractList<String>() {
          @Override
          public int size() {
            return size;
          }

          @Override
          public String get(int i) {
            throw new AssertionError("read by toArray() alone");
          }

          @Override
          public Object[] toArray() {
            return elements;
          }
        };
        String what = Arrays.toString(elements);
        if (c[2] instanceof boolean[]) {
          assertArrayEquals((boolean[]) c[2], w.wishedAmong(Kind.TRACK, rows), what);
        } else {
          Class<? extends Throwable> type = elements == null
              ? NullPointerException.class : IllegalArgumentException.class;
          assertEquals(c[2], assertThrows(type, () -> w.wishedAmong(Kind.TRACK, rows), what)
              .getMessage());
        }
      }
    }
  }

  /**
   * A page too large for any array is refused as a too-large allocation is:
   * one the list cannot even make, and (by the check itself: an array of that
   * many references takes some 3 GB) one beyond what the layout's sizes can
   * count (twice Integer.MAX_VALUE is negative).
   */
  @Test
  void aPageTooLargeForAnArrayIsRefused() {
    try (Wishlist w = new Wishlist()) {
      assertThrows(OutOfMemoryError.class,
          () -> w.wishedAmong(Kind.TRACK, Collections.nCopies(Integer.MAX_VALUE, "a")));
    }
    assertEquals(IdPage.MOST_IDS, IdPage.checkCount(IdPage.MOST_IDS));
    for (int n : new int[] {Integer.MAX_VALUE, IdPage.MOST_IDS + 1}) {
      OutOfMemoryError e = assertThrows(OutOfMemoryError.class, () -> IdPage.checkCount(n));
      assertEquals("page of " + n + " ids too large", e.getMessage());
    }
  }

  /**
   * A page is looked up under the instance's monitor, as every call that
   * passes the native context is: while this thread holds it, a page on
   * another thread waits, so that a close made meanwhile comes first and the
   * page throws rather than reading a released context (or sharing the
   * page's array with another page).
   */
  @Test
  void aPageWaitsForTheMonitorSoACloseComesFirst() throws Exception {
    final Wishlist w = new Wishlist();
    w.toggle(Kind.TRACK, "a", null, null);
    final AtomicReference<Object> outcome = new AtomicReference<Object>();
    Thread reader = new Thread(() -> {
      try {
        outcome.set(w.wishedAmong(Kind.TRACK, Arrays.asList("a", "b")));
      } catch (Throwable e) {
        outcome.set(e);
      }
    });
    synchronized (w) {
      reader.start();
      for (long end = System.nanoTime() + 10000000000L; !waitsForTheMonitor(reader); ) {
        assertTrue(reader.isAlive(), "the page was looked up while another thread held the "
            + "monitor: " + (outcome.get() instanceof boolean[]
                ? Arrays.toString((boolean[]) outcome.get()) : outcome.get()));
        assertTrue(System.nanoTime() < end, "the page neither waited nor ended");
        Thread.sleep(1);
      }
      w.close();
    }
    reader.join();
    assertTrue(outcome.get() instanceof IllegalStateException, String.valueOf(outcome.get()));
  }

  private static boolean waitsForTheMonitor(Thread t) {
    StackTraceElement[] stack = t.getStackTrace();
    return t.getState() == Thread.State.BLOCKED && stack.length > 0
        && stack[0].getClassName().equals(Wishlist.class.getName())
        && stack[0].getMethodName().equals("wishedAmong");
  }

  /** The glue reads only within the page, whatever the page says. */
  @Test
  void theGlueChecksThePageItIsGiven() {
    char[][] pages = {
      {0, 3, 'a', 'b'},        // an end beyond the units
      {0, 2, 0, 1, 'a', 'b'},  // an end before the one before
      {0, 1, 'a'},             // base beyond the array
      {0, 1, 0, 2},            // more ends than fit before base, the last read from the units
    };
    int[][] countAndBase = {{1, 2}, {2, 4}, {1, 4}, {2, 2}};
    long ctx = Native.create();
    try {
      for (int i = 0; i < countAndBase.length; i++) {
        char[] page = pages[i];
        int count = countAndBase[i][0];
        int base = countAndBase[i][1];
        assertThrows(IndexOutOfBoundsException.class,
            () -> Native.wishedAmong(ctx, 0, page, count, base), "case " + i);
      }
    } finally {
      Native.destroy(ctx);
    }
  }
}
