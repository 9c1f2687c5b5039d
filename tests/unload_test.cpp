// The shipped object unloaded while the process goes on, as a host that
// loads plug-ins unloads them:
//
//   unload_test thread   a thread calls the library (so that its message
//                        buffer exists), the library is closed, then the
//                        thread ends; the process must exit 0
//   unload_test cycles   2,000 rounds of dlopen, every message of the error
//                        channel checked, dlclose: each must hold, on one
//                        buffer for the thread's whole life, and the heap
//                        must not grow with the rounds
//
// A plain program, not a GoogleTest binary: each mode is a process of its
// own, started by CTest, which exits non-zero (or dies) on a failure.
#include <malloc.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/so_api.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what, int round) {
  if (ok) return;
  if (g_failures++ < 10) std::fprintf(stderr, "unload_test: round %d: %s\n", round, what);
}

// The object opened afresh, its functions resolved.
bool open(so_api::Api* api) { return so_api::open(TARVO_SO_PATH, "unload_test", api); }

bool is(const char* got, const char* want) { return got != nullptr && std::strcmp(got, want) == 0; }

int thread_outlives_the_library() {
  so_api::Api api;
  if (!open(&api)) return 1;
  std::mutex mu;
  std::condition_variable cv;
  bool called = false, closed = false;
  std::thread t([&] {
    check(api.load_mine_json(nullptr, "[]", 0) == -1, "load with no context", 0);
    check(is(api.last_error(), "null arg"), "the thread's message", 0);
    std::unique_lock<std::mutex> lock(mu);
    called = true;
    cv.notify_all();
    cv.wait(lock, [&] { return closed; });
    // Ends now, after the library was closed: its buffer's destructor runs.
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return called; });
  }
  check(so_api::close(&api), "dlclose", 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
  }
  cv.notify_all();
  t.join();
  return g_failures == 0 ? 0 : 1;
}

int load_and_unload_cycles() {
  constexpr int kRounds = 2000;
  const char* buffer = nullptr;
  std::size_t heap_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    so_api::Api api;
    if (!open(&api)) return 1;
    tarvo_ctx* ctx = api.create();
    check(api.load_mine_json(nullptr, "[]", 0) == -1 && is(api.last_error(), "null arg"),
          "null arg", round);
    check(api.load_mine_json(ctx, "[", 0) == -1 && is(api.last_error(), "invalid json"),
          "invalid json", round);
    check(api.build_wish_request_json(nullptr, 1, "Track", "x", nullptr, nullptr) == nullptr &&
              is(api.last_error(), "invalid kind"),
          "invalid kind", round);
    check(api.build_wish_request_json(nullptr, 1, "track", "", nullptr, nullptr) == nullptr &&
              is(api.last_error(), "empty item_id"),
          "empty item_id", round);
    check(api.load_mine_json(ctx, "[]", 0) == 0 && is(api.last_error(), ""), "the cleared message",
          round);
    // One buffer for the thread's life, whatever the rounds.
    if (round == 0) buffer = api.last_error();
    check(api.last_error() == buffer, "the same buffer in every round", round);
    api.destroy(ctx);
    check(so_api::close(&api), "dlclose", round);
    if (round == 9) heap_before = mallinfo2().uordblks;
  }
  // Whatever a round leaves would show 1,990 times over.
  check(mallinfo2().uordblks <= heap_before + 64 * 1024, "the heap grew with the rounds", kRounds);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "thread") == 0) return thread_outlives_the_library();
  if (argc == 2 && std::strcmp(argv[1], "cycles") == 0) return load_and_unload_cycles();
  std::fprintf(stderr, "usage: unload_test thread|cycles\n");
  return 2;
}
