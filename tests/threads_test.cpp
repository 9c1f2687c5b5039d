// Several threads, each with its own contexts, loading, toggling, exporting,
// building requests and running the self-test in loops; each checks that
// its own last-error text is the one its own calls left. Built into every
// configuration, and run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace {

using testutil::take;

void worker(int id, int rounds, std::atomic<int>* failures) {
  auto check = [&](bool ok) {
    if (!ok) failures->fetch_add(1);
  };
  const std::string mine = R"({"tracks":["t)" + std::to_string(id) + R"(","shared"]})";
  tarvo_ctx* a = tarvo_create();
  tarvo_ctx* b = tarvo_create();
  for (int r = 0; r < rounds; ++r) {
    check(tarvo_load_mine_json(a, mine.c_str(), 0) == 2);
    check(std::string(tarvo_last_error()).empty());
    const std::string own = "item-" + std::to_string(id) + "-" + std::to_string(r);
    check(tarvo_apply_local_toggle(b, "album", own.c_str(), "T", "A") == 1);
    // Leave a message that only this thread may see.
    const bool kind_error = (r + id) % 2 == 0;
    char* req = kind_error
                    ? tarvo_build_wish_request_json(nullptr, 1, "Track", "x", nullptr, nullptr)
                    : tarvo_build_wish_request_json(nullptr, 1, "track", "", nullptr, nullptr);
    check(req == nullptr);
    const auto exported = take(tarvo_export_json(a));
    check(exported.has_value() && exported->find("\"total\":2") != std::string::npos);
    check(tarvo_is_wished(b, "album", own.c_str()) == 1);
    check(std::string(tarvo_last_error()) == (kind_error ? "invalid kind" : "empty item_id"));
    if (r % 16 == 0) {
      check(tarvo_selftest() == 0);
      check(std::string(tarvo_last_error()).empty());
    }
    check(tarvo_load_mine_json(a, "[", 0) == -1);
    check(std::string(tarvo_last_error()) == "invalid json");
    check(take(tarvo_build_wish_request_json("https://h", r % 2, "playlist", own.c_str(), "t", "a"))
              .has_value());
    check(std::string(tarvo_last_error()).empty());
  }
  check(tarvo_count(b) == rounds);
  tarvo_destroy(a);
  tarvo_destroy(b);
}

TEST(Threads, OwnContextsAndOwnLastErrors) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < 8; ++id) threads.emplace_back(worker, id, 300, &failures);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
