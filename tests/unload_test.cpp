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
//   unload_test exit     1,000 threads that call the library from their own
//                        keys' destructors as they end, one key made before
//                        the library's and one after (its destructor runs
//                        once the library's buffer is freed): every message
//                        must hold, and the heap must not grow with them
//
// A plain program, not a GoogleTest binary: each mode is a process of its
// own, started by CTest, which exits non-zero (or dies) on a failure.
#include <malloc.h>
#include <pthread.h>

#include <atomic>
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

// A thread's key destructor: calls the library as the thread ends.
so_api::Api g_api;
std::atomic<int> g_destructors_run{0};
void call_the_library(void*) {
  check(g_api.load_mine_json(nullptr, "[]", 0) == -1 && is(g_api.last_error(), "null arg"),
        "null arg as the thread ends", g_destructors_run);
  ++g_destructors_run;
}

int called_as_threads_end() {
  constexpr int kThreads = 1000;
  pthread_key_t before, after;
  if (pthread_key_create(&before, call_the_library) != 0) return 1;
  if (!open(&g_api)) return 1;
  g_api.last_error();  // makes the library's key
  if (pthread_key_create(&after, call_the_library) != 0) return 1;
  std::size_t heap_before = 0;
  for (int i = 0; i < kThreads; ++i) {
    std::thread([&] {
      pthread_setspecific(before, &g_api);
      pthread_setspecific(after, &g_api);
      check(g_api.load_mine_json(nullptr, "[]", 0) == -1, "a call before the end", i);
    }).join();
    if (i == 9) heap_before = mallinfo2().uordblks;
  }
  check(g_destructors_run == 2 * kThreads, "a destructor did not run", kThreads);
  check(mallinfo2().uordblks <= heap_before + 64 * 1024, "the heap grew with the threads",
        kThreads);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "thread") == 0) return thread_outlives_the_library();
  if (argc == 2 && std::strcmp(argv[1], "cycles") == 0) return load_and_unload_cycles();
  if (argc == 2 && std::strcmp(argv[1], "exit") == 0) return called_as_threads_end();
  std::fprintf(stderr, "usage: unload_test thread|cycles|exit\n");
  return 2;
}
