// Owns the texts of loaded items. A load stores many small texts that are
// all released together (by the next load, a clear or the context's end),
// so they are cut from a few chunks that grow geometrically instead of
// taking a heap block each: O(log n) allocations per load, one pass to free,
// and no per-block header beside each text. It keeps no count of what its
// owner no longer uses; the owner moves what it still uses into a fresh
// arena when that pays (the store: repack).
#ifndef TARVO_SRC_ARENA_H
#define TARVO_SRC_ARENA_H

#include <cstddef>
#include <utility>

namespace tarvo {

class Arena {
 public:
  // Bytes past the end of every block that may be read (never written):
  // each chunk has that many more than it hands out, so that a copy may
  // move a block's texts in whole 64-byte pieces.
  static constexpr std::size_t kSlack = 64;

  Arena() = default;
  ~Arena() { release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Arena(Arena&& o) noexcept : head_(o.head_), used_(o.used_) {
    o.head_ = nullptr;
    o.used_ = 0;
  }
  Arena& operator=(Arena&& o) noexcept {
    std::swap(head_, o.head_);
    std::swap(used_, o.used_);
    return *this;
  }

  // n bytes that live until release(), or NULL when out of memory.
  char* allocate(std::size_t n);
  // Makes the next n bytes asked for come from one chunk, so that asking
  // for them cannot fail; false when out of memory.
  bool reserve(std::size_t n);
  // Frees every chunk.
  void release();
  // The bytes handed out since the arena was made or released.
  std::size_t used() const { return used_; }

 private:
  struct Chunk {  // its bytes follow the header
    Chunk* next;
    std::size_t size;
    std::size_t used;
  };
  // Adds a chunk of size bytes (and the slack); false when out of memory.
  bool add_chunk(std::size_t size);

  Chunk* head_ = nullptr;  // newest first
  std::size_t used_ = 0;
};

}  // namespace tarvo

#endif  // TARVO_SRC_ARENA_H
