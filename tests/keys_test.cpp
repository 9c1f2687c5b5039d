// The error channel when a thread has no storage of its own for its
// message, each mode in a process of its own (what keys the process has
// left decides what the library can make):
//
//   keys_test none       every POSIX key taken before the library's first
//                        call, and kept: 40 threads failing at once read
//                        after each failure their own message or "" (with
//                        no key nothing holds it), never another thread's
//   keys_test reuse      the same, with threads started a few at a time
//                        until the kernel hands out ended threads' ids
//                        again: every thread reads "" on its first call,
//                        also one that got the id of a thread that ended
//                        after a failure (exits 77, skipped, when the
//                        kernel's range of ids is too wide to come round)
//   keys_test late       every key taken at the library's first call, then
//                        100 given back: 40 threads racing to fail first
//                        all keep every message, as does a thread that
//                        failed while there was no key, and the library
//                        holds exactly one key
//   keys_test taken-40   40 keys taken first, so that the library's key
//                        lies past glibc's first block of 32 and setting it
//                        on a thread that has no block for it allocates:
//                        a thread with a buffer keeps every message while
//                        every allocation fails, so does one whose block
//                        exists, and 40 fresh threads failing at once under
//                        an exhausted heap never read another's message
//
// Each mode prints what its threads read. A plain program, not a GoogleTest
// binary, so that no test runs before the mode's setup; it exits non-zero
// on a failure.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// Takes keys until the process has none left; returns them.
std::vector<pthread_key_t> take_every_key() {
  std::vector<pthread_key_t> keys;
  keys.reserve(4096);
  pthread_key_t key;
  while (pthread_key_create(&key, nullptr) == 0) keys.push_back(key);
  return keys;
}

// The failing calls, each with the message it sets: three that need no
// memory, and a load's failure, "invalid json" or, under an exhausted heap,
// "out of memory".
struct Failure {
  const char* message;
  bool (*call)(const Api&, tarvo_ctx*);  // true when it failed as it must
};
bool no_request(char* r, const Api& api) {
  api.free(r);
  return r == nullptr;
}
const Failure kNoMemoryNeeded[] = {
    {"null arg", [](const Api& a, tarvo_ctx*) { return a.load_mine_json(nullptr, "[]", 0) == -1; }},
    {"invalid kind",
     [](const Api& a, tarvo_ctx*) {
       return no_request(a.build_wish_request_json(nullptr, 1, "Track", "x", nullptr, nullptr), a);
     }},
    {"empty item_id",
     [](const Api& a, tarvo_ctx*) {
       return no_request(a.build_wish_request_json(nullptr, 1, "track", "", nullptr, nullptr), a);
     }},
};
const Failure kInvalidJson = {
    "invalid json", [](const Api& a, tarvo_ctx* c) { return a.load_mine_json(c, "[", 0) == -1; }};
const Failure kOutOfMemory = {
    "out of memory", [](const Api& a, tarvo_ctx* c) { return a.load_mine_json(c, "[]", 0) == -1; }};
constexpr int kKinds = std::size(kNoMemoryNeeded) + 1;

// Failure number i of the kKinds, i >= 0.
const Failure& failure(int i, bool heap_exhausted) {
  i %= kKinds;
  if (i < kKinds - 1) return kNoMemoryNeeded[i];
  return heap_exhausted ? kOutOfMemory : kInvalidJson;
}

// What one thread read after its failures: whether it ever read "" in place
// of its message, or a message it did not set.
struct Reads {
  bool lost = false;
  bool wrong = false;
  void add(const char* got, const char* want, int thread) {
    if (is(got, want)) return;
    if (is(got, "")) {
      lost = true;
    } else {
      wrong = true;
      check(false, thread, "another message than the thread's own");
    }
  }
};

// A barrier that allocates nothing, for threads whose allocations fail.
// Threads on a processor spin a while before they yield, so that they leave
// it together.
class Barrier {
 public:
  explicit Barrier(int n) : n_(n) {}
  void wait() {
    const int round = round_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) {
      arrived_.store(0, std::memory_order_relaxed);
      round_.store(round + 1, std::memory_order_release);
      return;
    }
    for (long spins = 0; round_.load(std::memory_order_acquire) == round; ++spins) {
      if (spins > 1000) sched_yield();
    }
  }

 private:
  const int n_;
  std::atomic<int> arrived_{0};
  std::atomic<int> round_{0};
};

// Rounds of failures on one of n threads failing together: in each round the
// thread makes one failure (each thread another than its neighbours'), all
// wait until every one has failed, and each reads its message back while
// every other thread's stands.
Reads fail_together(const Api& api, tarvo_ctx* ctx, int id, bool heap_exhausted, Barrier* all) {
  Reads reads;
  for (int round = 0; round < 20; ++round) {
    const Failure& f = failure(id + round, heap_exhausted);
    check(f.call(api, ctx), id, f.message);
    all->wait();
    reads.add(api.last_error(), f.message, id);
    reads.add(api.last_error(), f.message, id);  // the same text on a second read
    all->wait();
  }
  return reads;
}

// Threads that read "" after a failure and that read another's message.
struct Tally {
  std::atomic<int> lost{0};
  std::atomic<int> wrong{0};
  void add(const Reads& r) {
    lost += r.lost;
    wrong += r.wrong;
  }
};

// Runs f(i) on n threads at once.
template <class F>
void on_threads(int n, F f) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(f, i);
  for (std::thread& t : threads) t.join();
}

constexpr int kThreads = 40;

// Contexts for the threads: a context takes one thread at a time.
struct Contexts {
  explicit Contexts(const Api& a) : api(a) {
    for (tarvo_ctx*& c : ctx) c = api.create();
  }
  ~Contexts() {
    for (tarvo_ctx* c : ctx) api.destroy(c);
  }
  const Api& api;
  tarvo_ctx* ctx[kThreads + 1];
};

void report(const char* mode, const char* when, const Tally& t) {
  std::printf(
      "keys_test %s: of %d threads failing at once %s, %d read \"\" after a failure, %d "
      "another thread's message\n",
      mode, kThreads, when, t.lost.load(), t.wrong.load());
}

int no_key_at_all() {
  const std::size_t taken = take_every_key().size();
  Api api{};
  if (!open(&api)) return 1;
  Contexts ctxs(api);
  Tally tally;
  Barrier all(kThreads);
  on_threads(kThreads, [&](int i) { tally.add(fail_together(api, ctxs.ctx[i], i, false, &all)); });
  Barrier alone(1);
  fail_together(api, ctxs.ctx[kThreads], kThreads, false, &alone);  // the first thread too
  std::printf("keys_test none: %zu keys taken before the library's first call\n", taken);
  report("none", "with no key", tally);
  return g_failures == 0 ? 0 : 1;
}

// The kernel's largest thread id, or 0 when it cannot be read.
long largest_thread_id() {
  long max = 0;
  if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(f, "%ld", &max) != 1) max = 0;
    std::fclose(f);
  }
  return max;
}

int ids_reused() {
  // Ids come round after some pid_max threads; a wider range takes too long.
  constexpr long kWidest = 1L << 17;
  constexpr int kReusesWanted = 1000;  // past the ids of the first threads
  const long pid_max = largest_thread_id();
  if (pid_max <= 0 || pid_max > kWidest) {
    std::printf(
        "keys_test reuse: skipped: thread ids come round after pid_max (%ld) threads, "
        "more than %ld\n",
        pid_max, kWidest);
    return 77;
  }
  take_every_key();
  Api api{};
  if (!open(&api)) return 1;
  constexpr int kStarters = 4;
  Contexts ctxs(api);
  std::vector<std::atomic<bool>> seen(static_cast<std::size_t>(pid_max) + 1);
  const long budget = 3 * pid_max;
  std::atomic<long> started{0};
  std::atomic<int> reuses{0}, with_message{0}, reused_with_message{0};
  std::atomic<bool> noted{false};
  char first_message[64] = "";
  on_threads(kStarters, [&](int s) {
    while (reuses < kReusesWanted && started.fetch_add(1) < budget) {
      std::thread([&] {
        const char* first = api.last_error();
        const pid_t tid = gettid();
        const bool reused = tid > 0 && tid <= pid_max && seen[tid].exchange(true);
        reuses += reused;
        if (!is(first, "")) {
          ++with_message;
          reused_with_message += reused;
          if (!noted.exchange(true))
            std::snprintf(first_message, sizeof first_message, "%s", first);
        }
        // Ends right after a failure, its message standing.
        const Failure& f = failure(tid, false);
        check(f.call(api, ctxs.ctx[s]), tid, f.message);
        Reads().add(api.last_error(), f.message, tid);
      }).join();
    }
  });
  const long threads = std::min(started.load(), budget);
  std::printf(
      "keys_test reuse: %ld threads started four at a time with no key, %d of them "
      "with an ended thread's id; %d read a message on their first call, %d of those with "
      "a reused id%s%s\n",
      threads, reuses.load(), with_message.load(), reused_with_message.load(),
      noted ? "; the first read: " : "", first_message);
  check(with_message == 0, 0, "a thread read a message on its first call");
  check(reuses >= kReusesWanted, 0, "too few thread ids came round");
  return g_failures == 0 ? 0 : 1;
}

int key_given_back_late() {
  std::vector<pthread_key_t> keys = take_every_key();
  Api api{};
  if (!open(&api)) return 1;
  Contexts ctxs(api);
  // No key: this thread's message has nowhere to stay, but is never wrong.
  Reads first;
  check(kInvalidJson.call(api, ctxs.ctx[kThreads]), kThreads, "invalid json");
  first.add(api.last_error(), "invalid json", kThreads);

  constexpr std::size_t kGivenBack = 100;
  if (keys.size() < kGivenBack) return 1;
  for (std::size_t i = 0; i < kGivenBack; ++i) {
    pthread_key_delete(keys.back());
    keys.pop_back();
  }
  // Threads let go together, each failing first thing on the shortest road
  // to its message, so that several make a key at once. Every message is
  // kept from then on, the first included.
  Tally tally;
  Barrier start(kThreads), all(kThreads);
  on_threads(kThreads, [&](int i) {
    const Failure& null_arg = kNoMemoryNeeded[0];
    start.wait();
    Reads r;
    check(null_arg.call(api, nullptr), i, null_arg.message);
    r.add(api.last_error(), null_arg.message, i);
    const Reads rounds = fail_together(api, ctxs.ctx[i], i, false, &all);
    r.lost |= rounds.lost;
    r.wrong |= rounds.wrong;
    tally.add(r);
  });
  // So is the message of the thread that failed while there was no key.
  Reads later;
  check(kInvalidJson.call(api, ctxs.ctx[kThreads]), kThreads, "invalid json");
  later.add(api.last_error(), "invalid json", kThreads);

  // What the library holds: the keys given back that cannot be had again.
  const std::size_t held = kGivenBack - take_every_key().size();
  std::printf(
      "keys_test late: with every key taken at the first call, the first thread read "
      "\"%s\" after its failure; after %zu keys were given back, it read \"%s\"\n",
      first.lost ? "" : "invalid json", kGivenBack, later.lost ? "" : "invalid json");
  report("late", "after that", tally);
  std::printf("keys_test late: the library holds %zu key(s)\n", held);
  check(!later.lost && tally.lost == 0, 0, "a message lost with a key and memory to hold it");
  check(held == 1, 0, "the library does not hold exactly one key");
  return g_failures == 0 ? 0 : 1;
}

#ifdef TARVO_WITH_FAILING_HEAP
// Every failure, each read back at once.
Reads each_failure(const Api& api, tarvo_ctx* ctx, int id, bool heap_exhausted) {
  Reads r;
  for (int i = 0; i < kKinds; ++i) {
    const Failure& f = failure(i, heap_exhausted);
    check(f.call(api, ctx), id, f.message);
    r.add(api.last_error(), f.message, id);
  }
  return r;
}

int forty_keys_taken() {
  std::vector<pthread_key_t> keys;
  for (int i = 0; i < 40; ++i) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return 1;
    keys.push_back(key);
  }
  Api api{};
  if (!open(&api)) return 1;
  Contexts ctxs(api);
  std::thread([] {}).join();  // the C library keeps a first thread's stack for the next

  // A thread that has its buffer needs no memory for any message.
  std::thread([&] {
    const char* buffer = api.last_error();
    Reads r;
    {
      failing_heap::Armed fail(1, true);
      r = each_failure(api, ctxs.ctx[0], 101, true);
      check(failing_heap::tripped(), 101, "the heap did not fail");
    }
    check(!r.lost && api.last_error() == buffer, 101, "a thread with a buffer lost a message");
  }).join();

  // Nor one that has set a key of the block the library's key lies in: its
  // key holds the message's constant.
  std::thread([&] {
    pthread_setspecific(keys.back(), &keys);  // makes the thread's block of keys 32 to 63
    Reads r;
    {
      failing_heap::Armed fail(1, true);
      r = each_failure(api, ctxs.ctx[0], 102, true);
      check(failing_heap::tripped(), 102, "the heap did not fail");
    }
    check(!r.lost, 102, "a thread whose key holds a constant lost a message");
    // With the heap back, its buffer holds the same message.
    const char* buffer = api.last_error();
    check(is(buffer, "out of memory") && api.last_error() == buffer, 102, "the buffer");
  }).join();

  // Fresh threads without memory: their key cannot hold anything either.
  Tally tally;
  Barrier all(kThreads);
  on_threads(kThreads, [&](int i) {
    Reads r;
    {
      failing_heap::Armed fail(1, true);
      check(is(api.last_error(), ""), i, "a new thread's message");
      r = fail_together(api, ctxs.ctx[i], i, true, &all);
      check(failing_heap::tripped(), i, "the heap did not fail");
    }
    tally.add(r);
    // With the heap back, the thread keeps its messages.
    const Reads after = each_failure(api, ctxs.ctx[i], i, false);
    check(!after.lost, i, "a message lost once the heap is back");
  });
  report("taken-40", "with 40 keys taken and the heap exhausted", tally);
  return g_failures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc == 2 ? argv[1] : "";
  if (std::strcmp(mode, "none") == 0) return no_key_at_all();
  if (std::strcmp(mode, "reuse") == 0) return ids_reused();
  if (std::strcmp(mode, "late") == 0) return key_given_back_late();
#ifdef TARVO_WITH_FAILING_HEAP
  if (std::strcmp(mode, "taken-40") == 0) return forty_keys_taken();
#endif
  std::fprintf(stderr, "usage: keys_test none|reuse|late|taken-40\n");
  return 2;
}
