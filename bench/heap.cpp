// The heap a load takes: what it keeps, and its true peak while it runs
// (the parsed document, the staged items and any room reserved for them
// together), per item and as a multiple of the response's size; the heap
// an export takes at its peak, the text it returns included, as a
// multiple of that text's size, for texts of each shape; and what a
// context kept through many toggles holds. This program
// replaces malloc and friends to follow the bytes in use, so it is apart
// from the timed benchmarks, whose peers would pay for that too. A realloc
// that moves a block counts as a copy, both blocks in use at once, as an
// allocator that grows blocks by copying (bionic's) holds them.
//
//   tarvo_heap_bench [SCALE]   (SCALE divides every count; default 1)
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "responses.h"
#include "tarvo.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void* noted(void* p) {
  if (p != nullptr) {
    const std::size_t now = g_in_use += malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void forget(void* p) {
  if (p != nullptr) g_in_use -= malloc_usable_size(p);
}

}  // namespace

extern "C" {

void* malloc(size_t n) { return noted(__libc_malloc(n)); }
void* calloc(size_t a, size_t b) { return noted(__libc_calloc(a, b)); }
void free(void* p) {
  forget(p);
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  const std::size_t before = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, n);
  if (q == nullptr) {
    if (n == 0) g_in_use -= before;  // p was freed
    return nullptr;                  // else p stays as it was
  }
  if (q == p) g_in_use -= before;
  noted(q);
  if (q != p) g_in_use -= before;  // moved: the copy held both
  return q;
}
void* memalign(size_t a, size_t n) { return noted(__libc_memalign(a, n)); }
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"

namespace {

using bench::mine_response;
using bench::Shape;

// {"tracks":[...]} of n string entries made by entry(i).
template <class Entry>
std::string tracks(std::size_t n, Entry entry) {
  std::string out = "{\"tracks\":[";
  for (std::size_t i = 0; i < n; ++i) {
    out += '"';
    out += entry(i);
    out += "\",";
  }
  out.back() = ']';
  return out + "}";
}

void measure(const char* what, const std::string& text) {
  tarvo_ctx* ctx = tarvo_create();
  const std::size_t base = g_in_use.load();
  g_peak.store(base);
  const int n = tarvo_load_mine_json(ctx, text.data(), text.size());
  const std::size_t kept = g_in_use.load() - base;
  const std::size_t peak = g_peak.load() - base;
  tarvo_destroy(ctx);
  if (n < 0) {
    std::printf("%-36s load failed: %s\n", what, tarvo_last_error());
    return;
  }
  const double size = static_cast<double>(text.size());
  std::printf("%-36s %9d items %8.1f MiB  kept %7.1f B/item %6.2f x  peak %7.1f B/item %6.2f x\n",
              what, n, size / (1 << 20), n > 0 ? static_cast<double>(kept) / n : 0.0,
              static_cast<double>(kept) / size, n > 0 ? static_cast<double>(peak) / n : 0.0,
              static_cast<double>(peak) / size);
}

// The export of what text loads (or of items toggled in, for escapes):
// its peak heap while it runs, the returned block included.
void measure_export(const char* what, tarvo_ctx* ctx) {
  const std::size_t base = g_in_use.load();
  g_peak.store(base);
  char* out = tarvo_export_json(ctx);
  const std::size_t peak = g_peak.load() - base;
  if (out == nullptr) {
    std::printf("%-36s export failed\n", what);
    return;
  }
  const double size = static_cast<double>(std::strlen(out) + 1);
  tarvo_free(out);
  std::printf("%-36s export %8.1f MiB  peak %8.1f MiB %6.3f x the text\n", what, size / (1 << 20),
              static_cast<double>(peak) / (1 << 20), static_cast<double>(peak) / size);
}

// A context kept through many toggles: what it holds once n items toggled
// in (or loaded) are removed down to ten, and per live item in a list kept
// at n, toggled oldest out and newest in, after 2n toggles of each. Ids are
// 40 characters, as the responses', with no title or artist.
void measure_lifetime(std::size_t n) {
  const auto id_of = [](std::size_t i) { return bench::item_id(i); };
  for (bool loaded : {false, true}) {
    const std::string text = loaded ? [&] {
      std::string body = "{\"tracks\":[";
      for (std::size_t i = 0; i < n; ++i) body += (i > 0 ? ",\"" : "\"") + id_of(i) + "\"";
      return body + "]}";
    }() : std::string();
    const std::size_t base = g_in_use.load();
    tarvo_ctx* ctx = tarvo_create();
    if (loaded) {
      tarvo_load_mine_json(ctx, text.data(), text.size());
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        tarvo_apply_local_toggle(ctx, "track", id_of(i).c_str(), nullptr, nullptr);
      }
    }
    for (std::size_t i = 10; i < n; ++i) {
      tarvo_apply_local_toggle(ctx, "track", id_of(i).c_str(), nullptr, nullptr);
    }
    std::printf("%zu %s, down to %d: %10.1f KiB kept\n", n, loaded ? "loaded" : "toggled in",
                tarvo_count(ctx), static_cast<double>(g_in_use.load() - base) / 1024);
    tarvo_destroy(ctx);
  }
  const std::size_t base = g_in_use.load();
  tarvo_ctx* ctx = tarvo_create();
  for (std::size_t i = 0; i < n; ++i) {
    tarvo_apply_local_toggle(ctx, "track", id_of(i).c_str(), nullptr, nullptr);
  }
  const double fill = static_cast<double>(g_in_use.load() - base) / static_cast<double>(n);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    tarvo_apply_local_toggle(ctx, "track", id_of(i).c_str(), nullptr, nullptr);
    tarvo_apply_local_toggle(ctx, "track", id_of(n + i).c_str(), nullptr, nullptr);
  }
  std::printf("a window of %zu: %6.1f B a live item after the fill, %6.1f after sliding\n", n, fill,
              static_cast<double>(g_in_use.load() - base) / static_cast<double>(n));
  tarvo_destroy(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t scale = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  if (scale == 0) return 2;
  char what[64];
  for (std::size_t n : {1000, 10000, 100000, 1000000}) {
    std::snprintf(what, sizeof what, "realistic, %zu", n / scale);
    measure(what, mine_response(n / scale));
  }
  for (std::size_t n : {1000000, 5000000}) {
    std::snprintf(what, sizeof what, "tiny entries, %zu", n / scale);
    measure(what, tracks(n / scale, [](std::size_t i) { return std::to_string(i); }));
  }
  std::snprintf(what, sizeof what, "one id %zu times", 1000000 / scale);
  measure(what, tracks(1000000 / scale, [](std::size_t) { return std::string("same-id"); }));
  for (Shape shape : {Shape::kPlain, Shape::kEscaped, Shape::kNonAscii}) {
    for (std::size_t n : {1000, 10000, 100000, 1000000}) {
      const std::string text = mine_response(n / scale, shape);
      tarvo_ctx* ctx = tarvo_create();
      tarvo_load_mine_json(ctx, text.data(), text.size());
      std::snprintf(what, sizeof what, "%s, %zu", bench::shape_name(shape), n / scale);
      measure_export(what, ctx);
      tarvo_destroy(ctx);
    }
  }
  // Items toggled in, whose titles have escapes from the first tenth on.
  tarvo_ctx* ctx = tarvo_create();
  for (std::size_t i = 0; i < 100000 / scale; ++i) {
    const std::string id = "playlist-" + std::to_string(i);
    tarvo_apply_local_toggle(ctx, "playlist", id.c_str(), i < 10000 / scale ? "Plain" : "\"Q\"",
                             "Artist");
  }
  std::snprintf(what, sizeof what, "escapes after a tenth, %zu", 100000 / scale);
  measure_export(what, ctx);
  tarvo_destroy(ctx);
  measure_lifetime((std::size_t{1} << 20) / scale);
  return 0;
}
