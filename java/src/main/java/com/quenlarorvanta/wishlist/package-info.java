/**
 * The listener's wishlist: the tracks, albums, artists and playlists they
 * have wished, kept by a native library that reads the hub's responses and
 * builds the requests the app sends. The library does no networking: the
 * app fetches and posts, this package understands and builds.
 *
 * <h2>The road of one wish</h2>
 *
 * <pre>{@code
 * try (Wishlist wishlist = new Wishlist()) {
 *   // 1. Fetch: GET Wishlist.mineUrl(hub) yourself, check the HTTP status,
 *   //    then hand over the body's bytes (off the main thread).
 *   wishlist.load(body);                                   // WishlistException if not JSON
 *
 *   // 2. Draw: one row, or a page of rows in one call.
 *   boolean wished = wishlist.isWished(Kind.TRACK, "trk-0099");
 *   boolean[] page = wishlist.wishedAmong(Kind.TRACK, idsOfTheVisibleRows);
 *
 *   // 3. The listener taps the heart: toggle locally, then tell the hub.
 *   boolean nowWished = wishlist.toggle(Kind.TRACK, "trk-0099", "Song", "Singer");
 *   WishRequest request =
 *       Wishlist.wishRequest(hub, nowWished, Kind.TRACK, "trk-0099", "Song", "Singer");
 *   // POST request.getBody() to request.getUrl(), Content-Type request.getContentType();
 *   // if that fails, toggle again to undo the local change.
 *
 *   // 4. Keep or show the list: the export loads back into the same items.
 *   String export = wishlist.exportJson();
 *   List<WishItem> items = wishlist.items();
 *   // 5. Save it: its UTF-8 bytes to a file, no String made on the way.
 *   wishlist.writeJson(fileStream);             // or: byte[] saved = wishlist.exportJsonBytes();
 * }
 * }</pre>
 *
 * <p>{@link com.quenlarorvanta.wishlist.Wishlist#toggle toggle}'s result is
 * exactly the {@code add} argument of {@link
 * com.quenlarorvanta.wishlist.Wishlist#wishRequest wishRequest}. A newly
 * wished item is listed after those already present.
 *
 * <h2>Classes</h2>
 *
 * <ul>
 *   <li>{@link com.quenlarorvanta.wishlist.Wishlist}: the items, held in
 *       native memory; loads, lookups, toggles, exports (as a string or as
 *       bytes), and the static builders of URLs and requests.
 *   <li>{@link com.quenlarorvanta.wishlist.Kind}: the four kinds, with the
 *       names the hub uses.
 *   <li>{@link com.quenlarorvanta.wishlist.WishItem}: one item of {@code
 *       items()}.
 *   <li>{@link com.quenlarorvanta.wishlist.WishRequest}: the POST that adds
 *       or removes one wish.
 *   <li>{@link com.quenlarorvanta.wishlist.WishlistException}: a mine
 *       response the library refused (checked in Java; Kotlin must catch it
 *       itself).
 * </ul>
 *
 * <h2>Conventions</h2>
 *
 * <p>Every parameter and result is annotated as never null ({@code @NotNull})
 * or as possibly null ({@code @Nullable}), with org.jetbrains.annotations,
 * which Kotlin and the IDE read (compile time only); {@code items()} is
 * annotated read-only for Kotlin. Text crosses into the library as real UTF-8: a lone surrogate
 * is refused ({@link java.lang.IllegalArgumentException}), as is U+0000 in
 * an id, title, artist or hub base. A {@code Wishlist} may be shared between
 * threads; see its class documentation for what waits for what, and for
 * what each call costs.
 *
 * <p>The package needs no library at run time but Android's (or the JDK's)
 * own. On Android the native objects come with the app; a JVM unit test
 * takes them from the {@code com.quenlarorvanta:wishlist-host} artefact,
 * which carries them for Linux with glibc 2.34 or later on x86-64 and
 * aarch64 and from which this package loads them by itself, both from the
 * jar unless both are on {@code java.library.path}.
 */
package com.quenlarorvanta.wishlist;
