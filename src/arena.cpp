#include "arena.h"

#include <algorithm>
#include <cstdlib>

namespace tarvo {

bool Arena::add_chunk(std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_add_overflow(size, sizeof(Chunk) + kSlack, &bytes)) return false;
  auto* fresh = static_cast<Chunk*>(std::malloc(bytes));
  if (fresh == nullptr) return false;
  *fresh = Chunk{head_, size, 0};
  head_ = fresh;
  return true;
}

char* Arena::allocate(std::size_t n) {
  // Chunks double from 64 KiB up to 1 MiB: the last one's unused tail, all
  // that is wasted, stays small however large the load.
  constexpr std::size_t kFirstChunk = 64 << 10;
  constexpr std::size_t kMaxChunk = 1 << 20;
  Chunk* c = head_;
  if (c == nullptr || c->size - c->used < n) {
    std::size_t size = c == nullptr ? kFirstChunk : std::min(2 * c->size, kMaxChunk);
    if (!add_chunk(std::max(size, n))) return nullptr;
    c = head_;
  }
  char* p = reinterpret_cast<char*>(c + 1) + c->used;
  c->used += n;
  used_ += n;
  return p;
}

bool Arena::reserve(std::size_t n) {
  if (head_ != nullptr && head_->size - head_->used >= n) return true;
  return add_chunk(n);
}

void Arena::release() {
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    std::free(head_);
    head_ = next;
  }
  used_ = 0;
}

}  // namespace tarvo
