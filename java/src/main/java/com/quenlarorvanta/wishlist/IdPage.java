package com.quenlarorvanta.wishlist;

import java.util.Arrays;
import java.util.List;

/**
 * The ids of one page of rows, laid out for the glue in one char array, so
 * that the page crosses to native code in one call, which reads it in place
 * (one array taken, not one string copied per id):
 *
 * <pre>
 *   [end of id 0: high 16 bits, low 16 bits] ... [end of id n-1: ...]
 *   [units of id 0][units of id 1] ... [units of id n-1]
 * </pre>
 *
 * where an end counts the units from the start of the first id's. The glue
 * answers in place too: it sets the top bit of an end's high half (ends stay
 * below 2^31) when the id is wished.
 *
 * <p>Owned by one {@link Wishlist} and used only under its monitor. The
 * caller's list is read once, by {@link #snapshot}, before the monitor is
 * taken and the native context read: no code of the caller runs while a page
 * is laid out and looked up, so a list that uses the same wishlist while it
 * is read (closes or loads it, or looks up another page) cannot free the
 * context under the lookup or overwrite this page, and a list that another
 * thread changes answers for one state of it. The array is kept for the next
 * page while it stays small (a screen's pages then allocate nothing but
 * their answers and the snapshot); a larger page's is left to the collector.
 */
final class IdPage {
  private static final int KEPT = 1 << 14;
  static final char WISHED = 0x8000;
  // The most ids a page can have: each takes two units for its end and at
  // least one of its own, in an array of at most Integer.MAX_VALUE - 8.
  static final int MOST_IDS = (Integer.MAX_VALUE - 8) / 3;

  private char[] page = new char[0];

  /**
   * The list's ids, as its toArray() gives them: the one call into the
   * caller's code. Its size() is not asked, which a list may get wrong; the
   * elements are checked as the page is laid out.
   */
  static Object[] snapshot(List<String> ids) {
    final Object[] snapshot = ids.toArray();
    if (snapshot == null) throw new NullPointerException("ids.toArray() returned null");
    checkCount(snapshot.length);
    return snapshot;
  }

  /**
   * Whether each id of a snapshot is wished, in order. Each id is checked as
   * isWished checks one, and the first refused, in list order, is thrown.
   * Each element is read once: a toArray() may hand out an array that it
   * keeps and changes, and each element is then checked and laid out as the
   * one value read.
   */
  boolean[] wished(long ctx, int kind, Object[] snapshot) {
    final int n = snapshot.length;  // at most MOST_IDS, as snapshot() checked
    final int base = 2 * n;
    char[] p = page.length >= base ? page : grown(page, 0, base);
    int end = base;  // of the units written so far
    int i = 0;
    RuntimeException refused = null;
    for (; i < n; i++) {
      final Object element = snapshot[i];
      if (element == null) {
        refused = new NullPointerException("ids[" + i + "]");
        break;
      }
      if (!(element instanceof String)) {  // String is final: no code of the caller's
        refused = new IllegalArgumentException(
            "ids[" + i + "] is not a String but a " + element.getClass().getName());
        break;
      }
      final String id = (String) element;
      final int len = id.length();
      if (len == 0) {
        refused = new IllegalArgumentException("ids[" + i + "] is empty");
        break;
      }
      if (len > p.length - end) p = grown(p, end, len);
      id.getChars(0, len, p, end);
      end += len;
      p[2 * i] = (char) ((end - base) >>> 16);
      p[2 * i + 1] = (char) (end - base);
    }
    // The ids before a null, empty or other one are checked too, so that the
    // first refused is the one thrown.
    if (i > 0) Native.wishedAmong(ctx, kind, p, i, base);
    if (refused != null) throw refused;
    final boolean[] out = new boolean[n];
    for (int j = 0; j < n; j++) out[j] = (p[2 * j] & WISHED) != 0;
    if (p.length <= KEPT) page = p;
    return out;
  }

  /** n, if a page of n ids can be laid out; else OutOfMemoryError, as for any array too large. */
  static int checkCount(int n) {
    if (n > MOST_IDS) throw new OutOfMemoryError("page of " + n + " ids too large");
    return n;
  }

  // p with room for more units after the used ones: at least doubled, so
  // that a page is copied O(log) times.
  private static char[] grown(char[] p, int used, int more) {
    if (more > Integer.MAX_VALUE - 8 - used) throw new OutOfMemoryError("page of ids too large");
    long size = Math.max(Math.max(2L * p.length, 256), (long) used + more);
    return Arrays.copyOf(p, (int) Math.min(size, Integer.MAX_VALUE - 8));
  }
}
