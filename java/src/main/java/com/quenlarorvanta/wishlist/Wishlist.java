package com.quenlarorvanta.wishlist;

import java.io.Closeable;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.Charset;
import java.util.HashSet;
import java.util.Set;

/**
 * The listener's wishlist, held in native memory: the tracks, albums, artists
 * and playlists they have wished, unique by kind and id, in the order they
 * were added.
 *
 * <p>Typical use: fetch {@link #mineUrl(String)}, {@link #load(byte[])} the
 * response body, answer {@link #isWished}, and when the listener taps, {@link
 * #toggle} the item and send the {@link #wishRequest} for the new state.
 *
 * <p><b>Threads.</b> An instance may be shared: its methods are synchronized,
 * so calls on one instance run one at a time. Distinct instances do not
 * block each other. The static methods may be called from any thread.
 *
 * <p><b>Lifetime.</b> {@link #close()} releases the native memory at once and
 * is idempotent; every other method throws {@link IllegalStateException}
 * after it. Use try-with-resources, or close from the owner's end of life
 * (such as {@code onCleared()}). An instance that becomes unreachable
 * without being closed is released later, when another instance is created.
 *
 * <p><b>Strings.</b> Ids, titles and artists cross as real UTF-8. A string
 * with a lone surrogate, or an id, title, artist or hub base holding U+0000,
 * is refused with {@link IllegalArgumentException}. Null arguments throw
 * {@link NullPointerException}, except where a method says null is allowed.
 * When native memory runs out, methods throw {@link OutOfMemoryError} and the
 * wishlist is unchanged.
 */
public final class Wishlist implements Closeable {
  private static final Charset UTF_8 = Charset.forName("UTF-8");

  // Instances not yet closed, so that one that is dropped unclosed can be
  // released once the collector finds it unreachable. (java.lang.ref.Cleaner
  // is not on Android before API 33; phantom references are on every level.)
  private static final ReferenceQueue<Wishlist> DROPPED = new ReferenceQueue<Wishlist>();
  private static final Set<Handle> OPEN = new HashSet<Handle>();

  private static final class Handle extends PhantomReference<Wishlist> {
    long ctx;

    Handle(Wishlist owner, long ctx) {
      super(owner, DROPPED);
      this.ctx = ctx;
    }

    /** Destroys the native context once; later calls do nothing. */
    void release() {
      long c;
      synchronized (OPEN) {
        c = ctx;
        ctx = 0;
        OPEN.remove(this);
      }
      if (c != 0) Native.destroy(c);
    }
  }

  private final Handle handle;

  /**
   * A new, empty wishlist.
   *
   * @throws OutOfMemoryError if native memory runs out
   */
  public Wishlist() {
    releaseDropped();
    long ctx = Native.create();  // throws OutOfMemoryError on NULL
    Handle h;
    try {
      h = new Handle(this, ctx);
      synchronized (OPEN) {
        OPEN.add(h);
      }
    } catch (RuntimeException | Error e) {  // the Java heap ran out
      Native.destroy(ctx);
      throw e;
    }
    handle = h;
  }

  /** Instances neither closed nor yet released after being dropped. */
  static int openInstances() {
    synchronized (OPEN) {
      return OPEN.size();
    }
  }

  private static void releaseDropped() {
    for (Object ref; (ref = DROPPED.poll()) != null; ) ((Handle) ref).release();
  }

  // Every method that passes the context to native code is synchronized:
  // the monitor it holds keeps this instance reachable for the whole call,
  // so the collector cannot enqueue its handle, and another thread release
  // the context, while the call still uses it.
  private long ctx() {
    long c = handle.ctx;
    if (c == 0) throw new IllegalStateException("wishlist is closed");
    return c;
  }

  /**
   * Replaces the items with those of the hub's mine response, exactly the
   * bytes of {@code body} (UTF-8 JSON; no terminator). Check the HTTP status
   * first: any JSON without wish lists, such as {@code {"error":"unauthorized"}},
   * loads as an empty wishlist.
   *
   * @return the number of items now held
   * @throws WishlistException with the library's message, such as {@code "invalid json"}
   *     for a body that is not JSON; the items are unchanged
   * @throws OutOfMemoryError if native memory runs out; the items are unchanged
   */
  public synchronized int load(byte[] body) throws WishlistException {
    if (body == null) throw new NullPointerException("body");
    return Native.load(ctx(), body, body.length);
  }

  /**
   * {@link #load(byte[])} for a body already decoded to a string.
   *
   * @throws IllegalArgumentException if {@code body} has a lone surrogate
   */
  public synchronized int load(String body) throws WishlistException {
    byte[] bytes = Utf8.exact(body, "body");
    return Native.load(ctx(), bytes, bytes.length);
  }

  /**
   * Whether the item is wished.
   *
   * @throws IllegalArgumentException if {@code id} is empty or holds U+0000
   */
  public synchronized boolean isWished(Kind kind, String id) {
    return Native.isWished(ctx(), kindOf(kind), idBytes(id));
  }

  /** The number of items. */
  public synchronized int count() {
    return Native.count(ctx());
  }

  /**
   * Adds the item if it is absent, removes it if it is present; the result
   * is the {@code add} argument of {@link #wishRequest} for the new state.
   * {@code title} and {@code artist} may be null (stored as "") and play no
   * part in a removal.
   *
   * @return true if the item is now wished, false if it was removed
   * @throws IllegalArgumentException if {@code id} is empty, or a text holds U+0000
   * @throws OutOfMemoryError if native memory runs out; the items are unchanged
   */
  public synchronized boolean toggle(Kind kind, String id, String title, String artist) {
    int k = kindOf(kind);
    byte[] idz = idBytes(id);
    byte[] titlez = optionalBytes(title, "title");
    byte[] artistz = optionalBytes(artist, "artist");
    return Native.toggle(ctx(), k, idz, titlez, artistz) == 1;
  }

  /**
   * The items as the export document, such as {@code
   * {"total":1,"items":[{"kind":"track","itemId":"trk-7","title":"T","artist":"A"}]}}, in
   * wishlist order. It loads back into the same items.
   *
   * @throws OutOfMemoryError if native memory runs out
   */
  public synchronized String exportJson() {
    return text(Native.exportJson(ctx()));
  }

  /** Releases the native memory. Idempotent; never throws. */
  @Override
  public void close() {
    synchronized (this) {
      handle.release();
    }
  }

  /**
   * The URL of the hub's mine endpoint: {@code hubBase} (null or "" for the
   * library's default) without trailing slashes, then {@code
   * "/wishlist/api/mine"}.
   *
   * @throws IllegalArgumentException if {@code hubBase} holds U+0000 or a lone surrogate
   */
  public static String mineUrl(String hubBase) {
    return text(Native.mineUrl(hubBytes(hubBase)));
  }

  /**
   * The request that tells the hub to add ({@code add} true) or remove one
   * wish. {@code hubBase} as in {@link #mineUrl}; {@code title} and {@code
   * artist} may be null (sent as "").
   *
   * @throws IllegalArgumentException if {@code id} is empty, or a text holds U+0000
   * @throws OutOfMemoryError if native memory runs out
   */
  public static WishRequest wishRequest(
      String hubBase, boolean add, Kind kind, String id, String title, String artist) {
    int k = kindOf(kind);
    byte[] idz = idBytes(id);
    byte[] titlez = optionalBytes(title, "title");
    byte[] artistz = optionalBytes(artist, "artist");
    return WishRequest.fromJson(
        text(Native.wishRequest(hubBytes(hubBase), add, k, idz, titlez, artistz)));
  }

  /** The native library's version, such as {@code "1.0.0"}. */
  public static String version() {
    return text(Native.version());
  }

  /**
   * Runs the native library's built-in self-test: 0 when it passes, else the
   * first failing stage (1 create, 2 load, 3 lookup, 4 toggle, 5 count, 6 wish
   * request).
   */
  public static int selfTest() {
    return Native.selfTest();
  }

  private static int kindOf(Kind kind) {
    if (kind == null) throw new NullPointerException("kind");
    return kind.ordinal();
  }

  private static byte[] idBytes(String id) {
    if (id == null) throw new NullPointerException("id");
    if (id.isEmpty()) throw new IllegalArgumentException("empty id");
    return Utf8.terminated(id, "id");
  }

  /** A title or artist: null is "". */
  private static byte[] optionalBytes(String text, String what) {
    return Utf8.terminated(text == null ? "" : text, what);
  }

  private static byte[] hubBytes(String hubBase) {
    return hubBase == null ? null : Utf8.terminated(hubBase, "hubBase");
  }

  private static String text(byte[] utf8) {
    return new String(utf8, UTF_8);
  }
}
