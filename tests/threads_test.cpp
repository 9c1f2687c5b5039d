// Several threads, each with its own contexts, loading, toggling, exporting,
// building requests and running the self-test in loops; each checks that
// its own last-error text is the one its own calls left. Built into every
// configuration, and run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace {

using testutil::take;

// The first failed check of any thread: which thread, which round, which
// check.
struct Failures {
  std::mutex mu;
  std::string first;
  int count = 0;
  void add(int id, int round, const char* what) {
    std::lock_guard<std::mutex> lock(mu);
    if (count++ == 0) {
      first = "thread " + std::to_string(id) + ", round " + std::to_string(round) + ": " + what;
    }
  }
};

#define CHECK(cond)                               \
  do {                                            \
    if (!(cond)) failures->add(id, round, #cond); \
  } while (0)

void worker(int id, int rounds, Failures* failures, const char** own_buffer, std::latch* alive) {
  int round = -1;
  *own_buffer = tarvo_last_error();
  const std::string mine = R"({"tracks":["t)" + std::to_string(id) + R"(","shared"]})";
  tarvo_ctx* a = tarvo_create();
  tarvo_ctx* b = tarvo_create();
  for (int r = 0; r < rounds; ++r) {
    round = r;
    CHECK(tarvo_load_mine_json(a, mine.c_str(), 0) == 2);
    CHECK(std::string(tarvo_last_error()).empty());
    const std::string own = "item-" + std::to_string(id) + "-" + std::to_string(r);
    CHECK(tarvo_apply_local_toggle(b, "album", own.c_str(), "T", "A") == 1);
    // Leave a message that only this thread may see.
    const bool kind_error = (r + id) % 2 == 0;
    char* req = kind_error
                    ? tarvo_build_wish_request_json(nullptr, 1, "Track", "x", nullptr, nullptr)
                    : tarvo_build_wish_request_json(nullptr, 1, "track", "", nullptr, nullptr);
    CHECK(req == nullptr);
    const auto exported = take(tarvo_export_json(a));
    CHECK(exported.has_value() && exported->find("\"total\":2") != std::string::npos);
    CHECK(tarvo_is_wished(b, "album", own.c_str()) == 1);
    CHECK(std::string(tarvo_last_error()) == (kind_error ? "invalid kind" : "empty item_id"));
    if (r % 16 == 0) {
      CHECK(tarvo_selftest() == 0);
      CHECK(std::string(tarvo_last_error()).empty());
    }
    CHECK(tarvo_load_mine_json(a, "[", 0) == -1);
    CHECK(std::string(tarvo_last_error()) == "invalid json");
    CHECK(take(tarvo_build_wish_request_json("https://h", r % 2, "playlist", own.c_str(), "t", "a"))
              .has_value());
    CHECK(std::string(tarvo_last_error()).empty());
  }
  CHECK(tarvo_count(b) == rounds);
  tarvo_destroy(a);
  tarvo_destroy(b);
  alive->arrive_and_wait();  // no buffer is reused before all were seen
}

TEST(Threads, OwnContextsAndOwnLastErrors) {
  Failures failures;
  constexpr int kThreads = 8;
  const char* buffers[kThreads] = {};
  std::latch alive(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back(worker, id, 300, &failures, &buffers[id], &alive);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.count, 0) << "first: " << failures.first;
  // Each thread had an error buffer of its own (native or emulated TLS).
  const std::set<const char*> distinct(std::begin(buffers), std::end(buffers));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(distinct.count(nullptr), 0u);
}

}  // namespace
