package com.quenlarorvanta.wishlist;

import java.io.Closeable;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import kotlin.annotations.jvm.ReadOnly;
import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/**
 * The listener's wishlist, held in native memory: the tracks, albums, artists
 * and playlists they have wished, unique by kind and id, in the order they
 * were added.
 *
 * <p>Typical use: fetch {@link #mineUrl(String)}, {@link #load(byte[])} the
 * response body on a background thread, answer {@link #wishedAmong} (or
 * {@link #isWished}) while drawing, and when the listener taps, {@link
 * #toggle} the item and send the {@link #wishRequest} for the new state.
 *
 * <p><b>Lookups.</b> {@link #isWished} answers one item, for one row at a
 * time (a detail screen, the row just tapped). {@link #wishedAmong} answers
 * a page of items of one kind in one call, for binding rows (a list
 * adapter's page, a view model mapping search results): from a few ids on
 * it costs less per id than isWished, and from some 20 ids on somewhat less
 * than a {@code HashSet<String>} per kind would (0.82 to 0.91 of it, median
 * over rounds), though not in every round, and not on a core that another
 * process shares (1.04 to 1.30 of it there, at 1,000 and 10,000 items).
 *
 * <p>Costs, from one run of {@code java/bench/JniBench.java} (HotSpot 17 on a
 * shared x86-64 server, not a phone, pinned to one core; ids of 39
 * characters, each a freshly made string, half of them wished):
 *
 * <table>
 * <caption>Costs by wishlist size</caption>
 * <tr><th>Call</th><th>1,000 items</th><th>10,000</th><th>100,000</th></tr>
 * <tr><td>{@link #load}, an item</td><td>0.13 µs</td><td>0.12 µs</td><td>0.23 µs</td></tr>
 * <tr><td>{@link #items}, an item</td><td>0.22 µs</td><td>0.25 µs</td><td>0.28 µs</td></tr>
 * <tr><td>{@link #isWished}, an id</td><td>72 ns</td><td>93 ns</td><td>113 ns</td></tr>
 * <tr><td>{@link #wishedAmong}, an id of a page of 20 / 200</td><td>47 / 44 ns</td>
 *     <td>61 / 58 ns</td><td>73 / 69 ns</td></tr>
 * <tr><td>{@code HashSet<String>.contains} on a set of the ids of one kind, for
 *     comparison (pages of 20 / 200)</td><td>52 / 52 ns</td><td>70 / 70 ns</td>
 *     <td>89 / 91 ns</td></tr>
 * <tr><td>{@link #getCount}, the bare crossing into native code</td><td>11 ns</td>
 *     <td>12 ns</td><td>13 ns</td></tr>
 * </table>
 *
 * <p><b>Threads.</b> An instance may be shared. Reads and toggles are
 * synchronized and take microseconds; a {@link #load} parses and stores the
 * new items without blocking them, and swaps them in at its end. Loads on
 * one instance run one at a time. The static methods may be called from any
 * thread. No lock of the instance is held while the caller's own code runs
 * (the list {@link #wishedAmong} reads, the stream {@link #writeJson} writes
 * to), so that code may use the instance, from its thread or another.
 *
 * <p><b>Lifetime.</b> {@link #close()} releases the native memory at once and
 * is idempotent; every other method throws {@link IllegalStateException}
 * after it. Use try-with-resources or Kotlin's {@code use}, or close from the
 * owner's end of life (such as {@code onCleared()}). An instance that becomes
 * unreachable without being closed is released later, when another instance
 * is created.
 *
 * <p><b>Errors.</b> Each method checks first that the instance is open, then
 * its arguments. Ids, titles and artists cross as real UTF-8: a string with
 * a lone surrogate, or an id, title, artist or hub base holding U+0000, is
 * refused with {@link IllegalArgumentException}. Null arguments throw {@link
 * NullPointerException}, except where a parameter is marked nullable. When
 * native memory runs out, methods throw {@link OutOfMemoryError} and the
 * wishlist is unchanged. {@link WishlistException} is checked in Java;
 * Kotlin does not check it, so Kotlin code must catch it around {@code load}
 * itself.
 */
public final class Wishlist implements Closeable {
  // Instances not yet closed, so that one that is dropped unclosed can be
  // released once the collector finds it unreachable. (java.lang.ref.Cleaner
  // is not on Android before API 33; phantom references are on every level.)
  // OPEN's monitor also orders every change of a Handle's ctx.
  private static final ReferenceQueue<Wishlist> DROPPED = new ReferenceQueue<Wishlist>();
  private static final Set<Handle> OPEN = new HashSet<Handle>();

  private static final class Handle extends PhantomReference<Wishlist> {
    // Read without a lock on every call; written under OPEN's monitor.
    private volatile long ctx;

    /** A handle of owner's that holds no context yet. */
    Handle(Wishlist owner) {
      super(owner, DROPPED);
    }

    void adopt(long fresh) {
      synchronized (OPEN) {
        ctx = fresh;
      }
    }

    long ctx() {
      return ctx;
    }

    /** Puts fresh in place of the context; the old one, or 0 if closed. */
    long swap(long fresh) {
      synchronized (OPEN) {
        long old = ctx;
        if (old != 0) ctx = fresh;
        return old;
      }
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
  // The scratch arrays of wishedAmong, used under this instance's monitor.
  private final IdPage page = new IdPage();
  // Whether a load of this instance is running, so that loads run one at a
  // time; under this instance's monitor.
  private boolean loadRunning;

  /**
   * A new, empty wishlist.
   *
   * @throws OutOfMemoryError if native memory runs out
   */
  public Wishlist() {
    releaseDropped();
    // Every Java allocation first, while there is no context to lose: the
    // handle, and its place in OPEN (a HashMap adds an entry, then grows,
    // so a failed add may leave it there, holding nothing). The context
    // comes last, and nothing after it can fail.
    Handle h = new Handle(this);
    try {
      synchronized (OPEN) {
        OPEN.add(h);
      }
      h.adopt(Native.create());  // throws OutOfMemoryError on NULL
    } catch (RuntimeException | Error e) {
      h.release();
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

  // Every method that passes the context to native code holds this
  // instance's monitor from reading it until the native call returns: the
  // monitor keeps the instance reachable, so the collector cannot enqueue
  // its handle, and no load or close can swap the context out and destroy
  // it, while the call still uses it. No code of the caller runs in that
  // time (it could close or load this instance on the same thread, whose
  // monitor is re-entrant): what a method needs of the caller's objects is
  // taken before it reads the context.
  private long ctx() {
    long c = handle.ctx();
    if (c == 0) throw new IllegalStateException("wishlist is closed");
    return c;
  }

  /**
   * Replaces the items with those of the hub's mine response, exactly the
   * bytes of {@code body} (UTF-8 JSON; no terminator). Check the HTTP status
   * first: any JSON without wish lists, such as {@code {"error":"unauthorized"}},
   * loads as an empty wishlist.
   *
   * <p>Call it off the main thread: it takes about 0.12 to 0.23 µs an item.
   * Reads, toggles and exports on other threads do not wait for it; they see
   * the old items until it returns. A toggle made during a load applies to
   * the items it saw and is gone with them when the load swaps the new items
   * in. While it runs the body is held in place (not copied): on ART a large
   * array never moves and nothing waits; on a desktop JVM (HotSpot) a
   * collection that another thread needs waits until the load returns.
   *
   * <p>Refused whole, although it may look like JSON: anything that is not
   * standard JSON in UTF-8, such as a trailing comma, a byte-order mark, a
   * terminating NUL counted in the body, or a string holding an escaped lone
   * surrogate such as <code>"&#92;ud800"</code>, in any member. A text that
   * holds an escaped U+0000 is kept up to it: <code>"a&#92;u0000b"</code> is
   * the id {@code "a"}.
   *
   * <p>A load waits for a load running on another thread to end; while it
   * waits it gives up this instance's monitor, also one its caller holds.
   *
   * @param body the response body as the HTTP client delivered it
   * @return the number of items now held
   * @throws WishlistException with the library's message, such as {@code "invalid json"}
   *     for a body that is not JSON; the items are unchanged
   * @throws OutOfMemoryError if native memory runs out; the items are unchanged
   * @throws IllegalStateException if the wishlist is closed, also while the load runs
   * @throws NullPointerException if {@code body} is null
   */
  public int load(@NotNull byte[] body) throws WishlistException {
    checkOpen();
    if (body == null) throw new NullPointerException("body");
    return replace(body);
  }

  /**
   * {@link #load(byte[])} for a body already decoded to a string, which is
   * encoded to UTF-8 first (about as costly as {@code getBytes(UTF_8)}).
   *
   * @param body the response body as text
   * @return the number of items now held
   * @throws WishlistException as {@link #load(byte[])} does; the items are unchanged
   * @throws IllegalArgumentException if {@code body} has a lone surrogate, which has no UTF-8
   *     form; the items are unchanged
   * @throws OutOfMemoryError if native memory runs out; the items are unchanged
   * @throws IllegalStateException if the wishlist is closed, also while the load runs
   * @throws NullPointerException if {@code body} is null
   */
  public int load(@NotNull String body) throws WishlistException {
    checkOpen();
    if (body == null) throw new NullPointerException("body");
    return replace(Utf8.exact(body, "body"));
  }

  // Reads the context without the monitor, which a load must not wait for
  // before it parses.
  private void checkOpen() {
    ctx();
  }

  // Loads into a context of its own, without this instance's monitor, then
  // swaps it in under the monitor and destroys the old one. Loads run one at
  // a time: one that finds another running waits for it with wait(), which
  // gives up the monitor, also a hold of the caller's around load(), so that
  // the running load can swap its items in (holding the monitor around a
  // load cannot deadlock with another thread's load).
  private int replace(byte[] body) throws WishlistException {
    synchronized (this) {
      boolean interrupted = false;
      while (loadRunning) {
        try {
          wait();
        } catch (InterruptedException e) {
          interrupted = true;
        }
      }
      if (interrupted) Thread.currentThread().interrupt();
      ctx();  // closed while it waited
      loadRunning = true;
    }
    long fresh = 0;
    try {
      fresh = Native.create();
      int n = Native.load(fresh, body, body.length);
      long old;
      synchronized (this) {
        old = handle.swap(fresh);
      }
      if (old == 0) throw new IllegalStateException("wishlist is closed");  // while loading
      fresh = 0;  // the handle's now
      Native.destroy(old);
      return n;
    } finally {
      if (fresh != 0) Native.destroy(fresh);
      synchronized (this) {
        loadRunning = false;
        notifyAll();
      }
    }
  }

  /**
   * Whether one item is wished: for one row at a time, such as a detail
   * screen or the row just tapped. About 72 to 113 ns (1,000 to 100,000
   * items): some 11 to 13 ns cross into native code, some 20 ns copy the id
   * out of the string and convert it to UTF-8, the library's lookup takes
   * the rest. To bind a page of rows, {@link #wishedAmong} pays the crossing and
   * the copy's fixed costs once for the page.
   *
   * @param kind the item's kind
   * @param id the hub's id of the item
   * @return true if the item is wished
   * @throws IllegalArgumentException if {@code id} is empty, holds U+0000 or a lone surrogate
   * @throws IllegalStateException if the wishlist is closed
   * @throws NullPointerException if {@code kind} or {@code id} is null
   */
  public synchronized boolean isWished(@NotNull Kind kind, @NotNull String id) {
    long c = ctx();
    int k = valueOf(kind);
    return Native.isWished(c, k, checkId(id), id.length());
  }

  /**
   * Whether each of a page of items of one kind is wished, such as the rows
   * a list adapter binds or the results a view model maps: one crossing into
   * native code for the whole page: about 44 to 73 ns an id for a page of
   * 20 to 200 ids (1,000 to 100,000 items), where a {@code HashSet<String>}
   * of the ids of that kind takes 52 to 91 ns (on a core that another
   * process shares, a page took up to 1.3 times the set's time). For a
   * single id, {@link #isWished} costs less. A page of mixed kinds takes one
   * call per kind. Holds this instance's lock while the page is looked up,
   * not while the list is read.
   *
   * <p>The list is read once, by its {@code toArray()} alone (its {@code
   * size()} is not asked), before the wishlist is: its own code may use this
   * wishlist (look up, toggle, load, even close it), and the page is then
   * answered for the items that leaves. The ids must not be null; Kotlin
   * cannot tell that from the signature, so a {@code List<String?>} compiles
   * and its null is refused here.
   *
   * @param kind the kind of every item
   * @param ids the hub's ids of the items, in any {@link List} (Kotlin's {@code List}, or
   *     {@code Arrays.asList} over an array), not kept: one that another thread changes (such as
   *     a {@code CopyOnWriteArrayList}) is answered for the state its {@code toArray()} gives
   * @return a new array, entry {@code i} true if {@code ids.get(i)} is wished
   * @throws IllegalArgumentException for the first id, in list order, that {@link #isWished}
   *     refuses (one that is empty, holds U+0000 or a lone surrogate) or that is no {@code
   *     String} (a list filled through a raw or unchecked type); the message names it as {@code
   *     ids[i]}
   * @throws NullPointerException if {@code kind} or {@code ids} is null, if {@code
   *     ids.toArray()} returns null, or for the first id that is null
   * @throws OutOfMemoryError if native memory runs out, or the page has more ids than an
   *     array can lay out (about 715 million)
   * @throws IllegalStateException if the wishlist is closed, also by the list's own code
   */
  @NotNull
  public boolean[] wishedAmong(@NotNull Kind kind, @NotNull List<String> ids) {
    checkOpen();
    int k = valueOf(kind);
    if (ids == null) throw new NullPointerException("ids");
    Object[] snapshot = IdPage.snapshot(ids);  // the caller's code, before the context is read
    synchronized (this) {
      return page.wished(ctx(), k, snapshot);
    }
  }

  /**
   * The number of items.
   *
   * @return the number of items, 0 for an empty wishlist
   * @throws IllegalStateException if the wishlist is closed
   */
  public synchronized int getCount() {
    return Native.count(ctx());
  }

  /**
   * Adds the item if it is absent, removes it if it is present; the result
   * is the {@code add} argument of {@link #wishRequest} for the new state.
   * A newly wished item comes after those already present.
   *
   * @param kind the item's kind
   * @param id the hub's id of the item
   * @param title the title, or null for none (stored as ""); plays no part in a removal
   * @param artist the artist, or null for none (stored as ""); plays no part in a removal
   * @return true if the item is now wished, false if it was removed
   * @throws IllegalArgumentException if {@code id} is empty, or a text holds U+0000 or a lone
   *     surrogate
   * @throws OutOfMemoryError if native memory runs out; the items are unchanged
   * @throws IllegalStateException if the wishlist is closed
   * @throws NullPointerException if {@code kind} or {@code id} is null
   */
  public synchronized boolean toggle(
      @NotNull Kind kind, @NotNull String id, @Nullable String title, @Nullable String artist) {
    long c = ctx();
    return Native.toggle(c, valueOf(kind), checkId(id), title, artist) == 1;
  }

  /**
   * The items as the export document, compact, in wishlist order, such as
   * {@code {"total":1,"items":[{"kind":"track","itemId":"trk-7","title":"T","artist":"A"}]}}:
   * {@code "total"} the item count, then one object per item with its
   * {@code "kind"} (a {@link Kind#getWireName() wire name}), {@code "itemId"},
   * {@code "title"} and {@code "artist"} ("" when none). It loads back into
   * the same items.
   *
   * <p>To save the wishlist, or send it, take its bytes instead: {@link
   * #exportJsonBytes()} or {@link #writeJson(OutputStream)} skip the
   * decoding into a string, and take 0.12 to 0.21 of this method's time
   * where titles and artists hold accents, CJK or escapes, 0.55 to 0.63 where
   * they are plain ASCII (which a string decodes fastest), at 1,000 to
   * 100,000 items (the range over rounds of one run of {@code
   * java/bench/JniBench.java --exports}).
   *
   * @return the export document
   * @throws OutOfMemoryError if native memory runs out
   * @throws IllegalStateException if the wishlist is closed
   */
  @NotNull
  public String exportJson() {
    return text(exportJsonBytes());
  }

  /**
   * The export document of {@link #exportJson()} as its UTF-8 bytes, exactly
   * as the library wrote them: what a file or a request body holds, and what
   * {@link #load(byte[])} takes back. Kotlin sees a {@code ByteArray}.
   *
   * @return a new array of the export document's UTF-8 bytes, the caller's to keep or change
   * @throws OutOfMemoryError if native memory runs out
   * @throws IllegalStateException if the wishlist is closed
   */
  @NotNull
  public synchronized byte[] exportJsonBytes() {
    return Native.exportJson(ctx());
  }

  /**
   * Writes the bytes of {@link #exportJsonBytes()} to {@code out}, in one
   * {@code write(byte[])}, such as to save the wishlist to a file ({@code
   * FileOutputStream}, or Kotlin's {@code file.outputStream().use {
   * wishlist.writeJson(it) }}). The export is taken first, then written with
   * no lock of this instance held, so that a slow stream delays no other
   * call. The stream is neither flushed nor closed.
   *
   * @param out the stream to write the export document to
   * @throws IOException if {@code out} throws it; the stream may then hold part of the document
   * @throws OutOfMemoryError if native memory runs out; nothing is written
   * @throws IllegalStateException if the wishlist is closed; nothing is written
   * @throws NullPointerException if {@code out} is null; nothing is written
   */
  public void writeJson(@NotNull OutputStream out) throws IOException {
    checkOpen();
    if (out == null) throw new NullPointerException("out");
    out.write(exportJsonBytes());
  }

  /**
   * An unmodifiable snapshot of the items in wishlist order; later changes
   * do not show in it. Kotlin sees a read-only {@code List<WishItem>}. It is
   * read from the export: about 0.22 to 0.28 µs an item, so call it off the
   * main thread for large lists; the lock is held only while the export is
   * written.
   *
   * @return the items, in order
   * @throws OutOfMemoryError if native memory runs out
   * @throws IllegalStateException if the wishlist is closed
   */
  @NotNull
  @ReadOnly
  public List<WishItem> items() {
    return JsonReader.items(exportJsonBytes());
  }

  /**
   * Releases the native memory, also during a load, which then throws
   * {@link IllegalStateException}. Idempotent; never throws.
   */
  @Override
  public void close() {
    synchronized (this) {
      handle.release();
    }
  }

  /**
   * The URL of the hub's mine endpoint, which the app fetches to {@link #load}.
   *
   * @param hubBase the hub's origin, such as {@code "https://hub.example"}, with or without
   *     trailing slashes; null or "" for the library's default hub
   * @return {@code hubBase} without trailing slashes, then {@code "/wishlist/api/mine"}
   * @throws IllegalArgumentException if {@code hubBase} holds U+0000 or a lone surrogate
   * @throws OutOfMemoryError if native memory runs out
   */
  @NotNull
  public static String mineUrl(@Nullable String hubBase) {
    return text(Native.mineUrl(hubBase));
  }

  /**
   * The request that tells the hub to add or remove one wish, for the app
   * to send.
   *
   * @param hubBase the hub's origin as for {@link #mineUrl}; null or "" for the default hub
   * @param add true to add the wish, false to remove it: the result of {@link #toggle}
   * @param kind the item's kind
   * @param id the hub's id of the item
   * @param title the title, or null for none (sent as "")
   * @param artist the artist, or null for none (sent as "")
   * @return the request
   * @throws IllegalArgumentException if {@code id} is empty, or a text holds U+0000 or a lone
   *     surrogate
   * @throws OutOfMemoryError if native memory runs out
   * @throws NullPointerException if {@code kind} or {@code id} is null
   */
  @NotNull
  public static WishRequest wishRequest(
      @Nullable String hubBase,
      boolean add,
      @NotNull Kind kind,
      @NotNull String id,
      @Nullable String title,
      @Nullable String artist) {
    int k = valueOf(kind);
    return WishRequest.fromJson(Native.wishRequest(hubBase, add, k, checkId(id), title, artist));
  }

  /**
   * The native library's version.
   *
   * @return the version, such as {@code "1.0.0"}
   */
  @NotNull
  public static String version() {
    return text(Native.version());
  }

  /**
   * Runs the native library's built-in self-test.
   *
   * @return 0 when it passes, else the first failing stage (1 create, 2 load, 3 lookup, 4
   *     toggle, 5 count, 6 wish request)
   */
  public static int selfTest() {
    return Native.selfTest();
  }

  private static int valueOf(Kind kind) {
    if (kind == null) throw new NullPointerException("kind");
    return kind.value;
  }

  private static String checkId(String id) {
    if (id == null) throw new NullPointerException("id");
    if (id.isEmpty()) throw new IllegalArgumentException("empty id");
    return id;
  }

  private static String text(byte[] utf8) {
    return new String(utf8, StandardCharsets.UTF_8);
  }
}
