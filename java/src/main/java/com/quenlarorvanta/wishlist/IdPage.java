package com.quenlarorvanta.wishlist;

import java.util.Arrays;
import java.util.ConcurrentModificationException;
import java.util.List;

/**
 * The ids of one page of rows, laid out for the glue: their UTF-16 units end
 * to end in one char array, and where each id ends in an int array, so that
 * the page crosses to native code in one call, which reads both in place,
 * instead of one call and one string copy per id.
 *
 * <p>Owned by one {@link Wishlist} and used only under its monitor. The
 * arrays are kept for the next page while they stay small (a screen's pages
 * then allocate nothing but their answers); a larger page's are left to the
 * collector.
 */
final class IdPage {
  private static final int KEPT_UNITS = 1 << 14;
  private static final int KEPT_IDS = 1 << 10;

  private char[] units = new char[0];
  private int[] ends = new int[0];

  /**
   * Whether each id is wished, in order. Each id is checked as isWished
   * checks one, and the first refused, in list order, is thrown.
   */
  boolean[] wished(long ctx, int kind, List<String> ids) {
    final int n = ids.size();
    char[] u = units;
    int[] e = ends.length >= n ? ends : new int[n];
    int used = 0;
    int i = 0;
    RuntimeException refused = null;
    for (String id : ids) {
      if (i == n) throw new ConcurrentModificationException();
      if (id == null) {
        refused = new NullPointerException("ids[" + i + "]");
        break;
      }
      final int len = id.length();
      if (len == 0) {
        refused = new IllegalArgumentException("ids[" + i + "] is empty");
        break;
      }
      if (len > u.length - used) u = grown(u, used, len);
      id.getChars(0, len, u, used);
      used += len;
      e[i++] = used;
    }
    if (refused == null && i != n) throw new ConcurrentModificationException();
    // The ids before a null or empty one are checked too, so that the first
    // refused is the one thrown.
    if (i > 0) Native.wishedAmong(ctx, kind, u, e, i);
    if (refused != null) throw refused;
    final boolean[] out = new boolean[n];
    for (int j = 0; j < n; j++) out[j] = e[j] < 0;  // the glue's mark of a wished id
    if (u.length <= KEPT_UNITS) units = u;
    if (e.length <= KEPT_IDS) ends = e;
    return out;
  }

  // u with room for more units after the used ones: at least doubled, so
  // that a page is copied O(log) times.
  private static char[] grown(char[] u, int used, int more) {
    if (more > Integer.MAX_VALUE - 8 - used) throw new OutOfMemoryError("page of ids too large");
    long size = Math.max(Math.max(2L * u.length, 256), (long) used + more);
    return Arrays.copyOf(u, (int) Math.min(size, Integer.MAX_VALUE - 8));
  }
}
