/*
 * tarvo.h - client library for the Quenlar Orvanta wishlist.
 *
 * The library builds the hub's URLs and wish requests, reads the hub's mine
 * response into an in-memory wishlist, answers lookups, toggles items, and
 * exports the wishlist as JSON. It does no networking and no file I/O.
 *
 * Conventions shared by every function:
 *   - Texts are NUL-terminated UTF-8. Texts passed in are borrowed for the
 *     call only; the library keeps its own copies.
 *   - Every function accepts NULL for every pointer argument without crashing;
 *     each contract below says what NULL means.
 *   - Failure is told by the result: NULL for texts and contexts, -1 for
 *     statuses, 0 for the queries tarvo_is_wished() and tarvo_count().
 *   - Owned texts (marked "owned") are fresh heap blocks that the caller
 *     releases exactly once with tarvo_free().
 *   - Only tarvo_load_mine_json() and tarvo_build_wish_request_json() write
 *     the calling thread's last-error text; every other function leaves it.
 *
 * Threads: the library starts no threads and takes no locks. A context has no
 * lock of its own: calls on one context must not overlap (use one context per
 * thread or your own lock). Distinct contexts are independent. The last-error
 * text is per thread. Functions that take no context may run on any thread at
 * any time.
 *
 * All 15 functions are exported under the symbol version TARVO_1.0.
 */
#ifndef TARVO_H
#define TARVO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_API __attribute__((visibility("default")))
#else
#define TARVO_API
#endif

/** The interface version that tarvo_abi_version() returns. */
#define TARVO_ABI_VERSION 1

/** An in-memory wishlist: items unique by (kind, item id), in insertion order. */
typedef struct tarvo_ctx tarvo_ctx;

/* ---- Frame ------------------------------------------------------------- */

/** Library version, "1.0.0". Library-owned constant: never free it. */
TARVO_API const char *tarvo_version(void);

/** Interface version, TARVO_ABI_VERSION (1). */
TARVO_API int tarvo_abi_version(void);

/**
 * The calling thread's last-error text: "" until a call on this thread sets
 * it. Never NULL, never fails, never another thread's text. Never free it.
 * Messages: "null arg", "invalid json", "out of memory" (load);
 * "invalid kind", "empty item_id" (wish request).
 *
 * The thread's first call that sets or reads the text allocates its
 * 256-byte buffer, freed when the thread ends; from then on every call on
 * the thread returns that pointer, valid until the thread ends, its text
 * changing with later calls on the thread. While the buffer cannot be had,
 * the text is a constant of the library holding the same message (another
 * pointer than the buffer's the thread gets later). Only when neither can
 * be kept is the message lost, and the thread reads "" until its next call
 * that sets one: when the process had no POSIX thread-specific key left for
 * the library (it tries again at every later call), or when the thread had
 * no buffer, none could be allocated, and setting the library's key would
 * allocate too (glibc: a key past the process's 32nd, on a thread that has
 * set none of its block of 32; Android's keys never allocate).
 */
TARVO_API const char *tarvo_last_error(void);

/**
 * Releases an owned text returned by tarvo_build_mine_url(),
 * tarvo_build_wish_request_json() or tarvo_export_json(). NULL does nothing.
 * Never pass a context (use tarvo_destroy()) or a library-owned text.
 */
TARVO_API void tarvo_free(void *ptr);

/* ---- Wishlist store ---------------------------------------------------- */

/** A new empty context, released with tarvo_destroy(); NULL when out of memory. */
TARVO_API tarvo_ctx *tarvo_create(void);

/** Releases a context and all its items. NULL does nothing. */
TARVO_API void tarvo_destroy(tarvo_ctx *ctx);

/**
 * 0 when kind is exactly "track", "album", "artist" or "playlist" (byte for
 * byte, case-sensitive); -1 otherwise, NULL and "" included.
 */
TARVO_API int tarvo_validate_kind(const char *kind);

/** 1 when (kind, item_id) is in ctx, else 0; 0 when any argument is NULL. */
TARVO_API int tarvo_is_wished(const tarvo_ctx *ctx, const char *kind, const char *item_id);

/**
 * Toggles (kind, item_id) locally. Present: removes it, the later items keep
 * their order, returns 0. Absent: appends a copy of kind, item_id, title and
 * artist (NULL title or artist is stored as ""), returns 1. Returns -1 and
 * changes nothing when ctx, kind or item_id is NULL, kind is not a wish kind,
 * item_id is "", memory runs out, or a text is 2^31 bytes or longer (more
 * than an item holds). The result fits the add_wish argument of
 * tarvo_build_wish_request_json().
 */
TARVO_API int tarvo_apply_local_toggle(tarvo_ctx *ctx, const char *kind, const char *item_id,
                                       const char *title, const char *artist);

/** The number of items in ctx; 0 for NULL. */
TARVO_API int tarvo_count(const tarvo_ctx *ctx);

/* ---- Hub protocol and documents ---------------------------------------- */

/**
 * Owned: the hub base followed by "/wishlist/api/mine". A NULL or empty
 * hub_base means the built-in default hub base; the trailing run of "/" is
 * removed, nothing else is changed. NULL when out of memory.
 */
TARVO_API char *tarvo_build_mine_url(const char *hub_base);

/**
 * Owned: the wish request, a compact JSON object
 *   {"method":"POST","url":"<hub>/wishlist/api/wish",
 *    "contentType":"application/json","body":"<body as a JSON string>"}
 * whose body is {"op":"add"|"remove","kind":..,"itemId":..,"title":..,
 * "artist":..}. add_wish not 0 asks for "add", 0 for "remove". hub_base as in
 * tarvo_build_mine_url(); NULL title or artist is written as "".
 * NULL on failure, with the last-error text:
 *   "invalid kind"   kind NULL or not a wish kind (tested first);
 *   "empty item_id"  item_id NULL or "";
 *   ""               a text is not well-formed UTF-8, or the request
 *                    would be larger than any block can be;
 *   unchanged        memory ran out (for its one block).
 * On success the last-error text is "".
 */
TARVO_API char *tarvo_build_wish_request_json(const char *hub_base, int add_wish, const char *kind,
                                              const char *item_id, const char *title,
                                              const char *artist);

/**
 * Replaces the items of ctx with those of a mine response. Exactly len bytes
 * are read (no terminator needed); len 0 means the text runs to its first
 * NUL, so never pass an unterminated empty body with len 0. Returns the new
 * item count and sets the last-error text to "". Returns -1 and leaves ctx
 * exactly as it was with:
 *   "null arg"       ctx or mine_json is NULL;
 *   "invalid json"   the text is not standard JSON (RFC 8259, UTF-8, no
 *                    comments, no trailing commas, nothing after the root,
 *                    such as a NUL counted in len);
 *   "out of memory"  memory ran out while the text was parsed or the items
 *                    were stored, or an entry's text is 2^31 bytes or longer
 *                    (more than an item holds).
 *
 * Any valid JSON loads, and JSON without wish lists loads as an empty list,
 * such as {"error":"unauthorized"} or 42: check the HTTP status first.
 *
 * Where entries come from:
 *   - A root array: its elements, with no default kind.
 *   - A root object: the arrays under "items" and "wishes" (no default kind),
 *     then "track", "tracks", "album", "albums", "artist", "artists",
 *     "playlist", "playlists" (default kind: the member's), always read in
 *     this order whatever the document's order; a member that is absent or
 *     not an array adds nothing. Other members are ignored, such as "total".
 *   - Any other root: no entries.
 * What an entry gives:
 *   - A string is an item id with empty title and artist, but only in a list
 *     with a default kind: "tracks":["trk-1"] gives track trk-1, while
 *     "items":["trk-1"] gives nothing.
 *   - An object uses "kind", "itemId", "id", "title" and "artist"; other
 *     members are ignored. A string "kind" overrides the list's default
 *     kind even when it is no wish kind: {"kind":"album","itemId":"x"} in
 *     "tracks" gives album x, {"kind":"podcast","itemId":"x"} gives nothing,
 *     and a "kind" that is not a string falls back to the default. A string
 *     "itemId" wins over "id" even when empty: {"itemId":"","id":"x"} gives
 *     nothing; {"itemId":5,"id":"x"} gives x. A "title" or "artist" that is
 *     not a string is "".
 *   - Anything else (numbers, literals, nested arrays) is skipped.
 * Skipped silently, the load going on: entries without an id or a kind, an
 * empty id, a kind that is not a wish kind. Duplicates: the first entry met
 * for a (kind, id) wins with its title and artist; later ones change
 * nothing, such as a "tracks" entry for an item "items" already gave. In an
 * object with a key twice only the first is read. Every text is used up to
 * its first U+0000: "a\u0000b" is the id "a".
 */
TARVO_API int tarvo_load_mine_json(tarvo_ctx *ctx, const char *mine_json, size_t len);

/**
 * Owned: the export document {"total":N,"items":[{"kind":..,"itemId":..,
 * "title":..,"artist":..},...]} in store order, compact. It loads back into
 * the same items. NULL when ctx is NULL, a stored text is not well-formed
 * UTF-8, or memory runs out; never a partial document. Reads ctx only.
 */
TARVO_API char *tarvo_export_json(const tarvo_ctx *ctx);

/* ---- Self-test --------------------------------------------------------- */

/**
 * Runs the built-in self-test on a private context: 0 when it passes, else
 * the first failing stage: 1 create, 2 load, 3 lookup, 4 toggle, 5 count,
 * 6 wish request.
 */
TARVO_API int tarvo_selftest(void);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_H */
