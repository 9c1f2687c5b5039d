// The error channel when a thread has no storage of its own for its
// message, each mode in a process of its own (the library makes its key
// once per process, at its first need):
//
//   keys_test none       every POSIX key taken before the library's first
//                        call, so that it can make none: threads at once,
//                        each reading back every message it sets; then
//                        more threads than the library keeps messages for
//                        without a key, one after another, each staying
//                        alive once its last call succeeded
//   keys_test taken-40   40 keys taken first, so that the library's key
//                        lies past glibc's first block of 32 and setting
//                        it on a new thread allocates; new threads whose
//                        every allocation fails (the failing heap) read
//                        back every message, and keep the last once the
//                        heap is back
//
// A plain program, not a GoogleTest binary, so that no test runs before
// the mode's setup; it exits non-zero on a failure.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/so_api.h"
#ifdef TARVO_WITH_FAILING_HEAP
#include "support/failing_heap.h"
#endif

namespace {

std::atomic<int> g_failures{0};

// Allocates nothing: threads call it while every allocation fails.
void check(bool ok, int thread, const char* what) {
  if (ok) return;
  if (g_failures++ < 10) std::fprintf(stderr, "keys_test: thread %d: %s\n", thread, what);
}

using so_api::Api;

bool open(Api* api) { return so_api::open(TARVO_SO_PATH, "keys_test", api); }

bool is(const char* got, const char* want) { return got != nullptr && std::strcmp(got, want) == 0; }

// The calls that set each message that needs no memory, each read back at
// once (with a context, also those of a load); id tells the threads apart
// in the report.
void every_message(const Api& api, tarvo_ctx* ctx, int id) {
  check(is(api.last_error(), ""), id, "a new thread's message");
  for (int round = 0; round < 50; ++round) {
    check(api.load_mine_json(nullptr, "[]", 0) == -1 && is(api.last_error(), "null arg"), id,
          "null arg");
    check(api.build_wish_request_json(nullptr, 1, "Track", "x", nullptr, nullptr) == nullptr &&
              is(api.last_error(), "invalid kind"),
          id, "invalid kind");
    check(api.build_wish_request_json(nullptr, 1, "track", "", nullptr, nullptr) == nullptr &&
              is(api.last_error(), "empty item_id"),
          id, "empty item_id");
    if (ctx != nullptr) {
      check(api.load_mine_json(ctx, "[", 0) == -1 && is(api.last_error(), "invalid json"), id,
            "invalid json");
      check(api.load_mine_json(ctx, "[]", 0) == 0 && is(api.last_error(), ""), id,
            "the cleared message");
    }
  }
}

// Runs f(i) on n threads at once.
template <class F>
void on_threads(int n, F f) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(f, i);
  for (std::thread& t : threads) t.join();
}

// Runs f(i) on n threads in turn, each started once the one before has
// run f, all of them kept alive until the last has.
template <class F>
void on_threads_kept_alive(int n, F f) {
  std::mutex mu;
  std::condition_variable cv;
  int ran = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      f(i);
      std::unique_lock<std::mutex> lock(mu);
      ++ran;
      cv.notify_all();
      cv.wait(lock, [&] { return ran == n; });
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ran == i + 1; });
  }
  for (std::thread& t : threads) t.join();
}

int no_key_at_all() {
  pthread_key_t key;
  int taken = 0;
  while (pthread_key_create(&key, nullptr) == 0) ++taken;
  Api api{};
  if (!open(&api)) return 1;
  tarvo_ctx* ctxs[8];
  for (tarvo_ctx*& c : ctxs) c = api.create();
  on_threads(8, [&](int i) { every_message(api, ctxs[i], i); });
  every_message(api, ctxs[0], -1);  // the first thread too
  // A thread whose last call succeeded reads "" and needs no place for it:
  // live threads in that state leave every place to the others.
  on_threads_kept_alive(40, [&](int i) { every_message(api, ctxs[0], 100 + i); });
  for (tarvo_ctx* c : ctxs) api.destroy(c);
  std::printf("keys_test: %d keys taken before the library's first call\n", taken);
  return g_failures == 0 ? 0 : 1;
}

#ifdef TARVO_WITH_FAILING_HEAP
int forty_keys_taken() {
  pthread_key_t key;
  for (int i = 0; i < 40; ++i) {
    if (pthread_key_create(&key, nullptr) != 0) return 1;
  }
  Api api{};
  if (!open(&api)) return 1;
  tarvo_ctx* ctx = api.create();
  std::thread([] {}).join();  // the C library keeps a first thread's stack for the next
  on_threads(4, [&](int i) {
    bool tripped = false;
    {
      failing_heap::Armed fail(1, true);
      every_message(api, nullptr, i);
      // A load's parse needs memory: its message is "out of memory".
      check(api.load_mine_json(ctx, "[]", 0) == -1 && is(api.last_error(), "out of memory"), i,
            "out of memory");
      tripped = failing_heap::tripped();
    }
    check(tripped, i, "the heap did not fail");
    check(is(api.last_error(), "out of memory"), i, "the message once the heap is back");
    check(api.load_mine_json(ctx, "[]", 0) == 0 && is(api.last_error(), ""), i, "a load after");
  });
  api.destroy(ctx);
  return g_failures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "none") == 0) return no_key_at_all();
#ifdef TARVO_WITH_FAILING_HEAP
  if (argc == 2 && std::strcmp(argv[1], "taken-40") == 0) return forty_keys_taken();
#endif
  std::fprintf(stderr, "usage: keys_test none|taken-40\n");
  return 2;
}
