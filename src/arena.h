// Owns the texts of loaded items. A load stores many small texts that are
// all released together (by the next load, a clear or the context's end),
// so they are cut from a few chunks that grow geometrically instead of
// taking a heap block each: O(log n) allocations per load, one pass to free,
// and no per-block header beside each text.
#ifndef TARVO_SRC_ARENA_H
#define TARVO_SRC_ARENA_H

#include <cstddef>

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

  // n bytes that live until release(), or NULL when out of memory.
  char* allocate(std::size_t n);
  // Frees every chunk.
  void release();

 private:
  struct Chunk {  // its bytes follow the header
    Chunk* next;
    std::size_t size;
    std::size_t used;
  };
  Chunk* head_ = nullptr;  // newest first
};

}  // namespace tarvo

#endif  // TARVO_SRC_ARENA_H
