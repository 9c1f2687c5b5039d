// Internal interface of the wishlist client library. Everything here has
// hidden visibility; the exported C functions are declared in tarvo.h.
#ifndef TARVO_SRC_INTERNAL_H
#define TARVO_SRC_INTERNAL_H

#include <yyjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvo.h"

namespace tarvo {

// ---- Error channel -------------------------------------------------------

inline constexpr std::size_t kErrSize = 256;

// The calling thread's message buffer; zero-filled, so "" until first set.
extern thread_local char g_last_err[kErrSize];

// Every text the channel ever holds.
namespace msg {
inline constexpr const char* kNone = "";
inline constexpr const char* kNullArg = "null arg";
inline constexpr const char* kInvalidJson = "invalid json";
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kInvalidKind = "invalid kind";
inline constexpr const char* kEmptyItemId = "empty item_id";
}  // namespace msg

// Copies at most kErrSize - 1 bytes of msg into g_last_err, NUL-terminated.
// NULL clears the message.
void set_err(const char* msg);

// ---- Heap helpers --------------------------------------------------------

// a * b, or false when the product does not fit in size_t.
inline bool mul_size(std::size_t a, std::size_t b, std::size_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Owns one block from std::malloc and frees it.
class HeapText {
 public:
  explicit HeapText(char* p = nullptr) : p_(p) {}
  ~HeapText() { std::free(p_); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* get() const { return p_; }

 private:
  char* p_;
};

// Owns a mutable yyjson document.
class MutDoc {
 public:
  MutDoc() : d_(yyjson_mut_doc_new(nullptr)) {}
  ~MutDoc() { yyjson_mut_doc_free(d_); }
  MutDoc(const MutDoc&) = delete;
  MutDoc& operator=(const MutDoc&) = delete;
  yyjson_mut_doc* get() const { return d_; }
  // A fresh empty object set as the root, or NULL.
  yyjson_mut_val* new_root_obj();
  // The compact text (no writer flags, default allocator), or NULL when the
  // document is incomplete, a string is not UTF-8 or memory ran out.
  char* write() const;

 private:
  yyjson_mut_doc* d_;
};

// Owns a parsed (read-only) yyjson document.
class ReadDoc {
 public:
  ReadDoc(const char* text, std::size_t len) : d_(yyjson_read(text, len, 0)) {}
  ~ReadDoc() { yyjson_doc_free(d_); }
  ReadDoc(const ReadDoc&) = delete;
  ReadDoc& operator=(const ReadDoc&) = delete;
  yyjson_doc* get() const { return d_; }

 private:
  yyjson_doc* d_;
};

// ---- Store ---------------------------------------------------------------

// One wished item. kind is one of the kKinds texts; the other three share
// one block that starts at item_id: its own heap block, or (for items a load
// stored) a piece of the context's text pool, released with the pool.
struct wish_item_t {
  const char* kind;
  char* item_id;
  char* title;
  char* artist;
  std::uint32_t entry;   // position of this item's entry in the index
  std::uint32_t pooled;  // 1 when the texts live in the pool
};

// One chunk of a context's text pool; its bytes follow the header.
struct TextChunk {
  TextChunk* next;
  std::size_t size;
  std::size_t used;
};

// The texts of one insertion, already cut at their first NUL.
struct Texts {
  std::string_view id;
  std::string_view title;
  std::string_view artist;
};

// The wish kinds, in the order the kind test compares them.
inline constexpr std::string_view kKinds[] = {"track", "album", "artist", "playlist"};

// Index of kind in kKinds, or -1 (NULL, "", or any other text).
int kind_index(const char* kind);
int kind_index(std::string_view kind);

// The capacity a context starts with and doubles from.
inline constexpr std::size_t kFirstCap = 16;

// The result of an insertion, finer than add_item's 0 / -1.
enum class AddResult { kAdded, kPresent, kRejected, kNoMemory };

// A writable heap copy of s (NULL taken as ""), or NULL when out of memory.
char* dup_str(const char* s);
// Releases an item's texts (unless they live in the pool); clears its fields.
void item_clear(wish_item_t* w);
// Empties ctx and releases its array, index and pool: it is then as
// tarvo_create made it. ctx must not be NULL.
void ctx_clear(tarvo_ctx* ctx);
// The slot of (kind, item_id), or -1, also for any NULL argument.
int find_item(const tarvo_ctx* ctx, const char* kind, const char* item_id);
// 0 when the pair is in ctx afterwards (added now, or already there with its
// first title and artist kept); -1 when refused or out of memory, with ctx
// unchanged but for a growth. ctx must not be NULL.
int add_item(tarvo_ctx* ctx, const char* kind, const char* item_id, const char* title,
             const char* artist);
// add_item, telling apart why nothing was added.
AddResult insert_item(tarvo_ctx* ctx, const char* kind, const char* item_id, const char* title,
                      const char* artist);

// A lookup key: the kind's index (-1 for no wish kind), the id, its hash.
struct ItemKey {
  int kind;
  std::string_view id;
  std::uint32_t hash;
};
ItemKey make_key(const tarvo_ctx* ctx, int kind, std::string_view id);
// Starts fetching the index line where key's search begins, so that a
// batch of insertions can overlap their cache misses.
void prefetch_key(const tarvo_ctx* ctx, const ItemKey& key);
// As insert_item, for the reader: a key made with make_key on the same
// context and texts.id, and the texts copied into the context's pool rather
// than a block each.
AddResult insert_pooled(tarvo_ctx* ctx, const ItemKey& key, const Texts& texts);

// Makes room for at least n items (capacity stays 16 * 2^k). False when
// memory runs out or n is too large; the context is unchanged then.
bool reserve_items(tarvo_ctx* ctx, std::size_t n);

// Lowers a capacity that a reservation made larger than needed to what
// growth by doubling from 16 gives for the count (0 for no items). Never
// fails; the context stays valid whatever the heap does.
void fit_capacity(tarvo_ctx* ctx);

// Hands every item (and the pool) of from over to to, which must be empty;
// from ends empty.
void ctx_move(tarvo_ctx* to, tarvo_ctx* from);

// ---- Hub requests --------------------------------------------------------

// The default hub base, set at build time.
extern const char* const kDefaultHubBase;

// ---- Mine reader ---------------------------------------------------------

// Offers the wish entries of arr (when it is an array) to the store, in
// order. False only when an acceptable entry could not be stored for want
// of memory; refused entries are skipped.
bool ingest_array(tarvo_ctx* ctx, yyjson_val* arr, const char* default_kind);

}  // namespace tarvo

// The context. Its fields are visible only inside the library.
struct tarvo_ctx {
  tarvo::wish_item_t* items;  // cap slots, the first count in use
  std::size_t count;
  std::size_t cap;
  // Open-addressing index over (kind, item id): index_size entries (a power
  // of two, twice cap), each 0 for empty or (hash tag << 32 | slot + 1).
  std::uint64_t* index;
  std::size_t index_size;
  std::uint64_t seed;
  tarvo::TextChunk* pool;  // texts of loaded items, newest chunk first
};

#endif  // TARVO_SRC_INTERNAL_H
