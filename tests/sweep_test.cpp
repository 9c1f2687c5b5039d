// Allocation-failure sweep over the shipped shared object: for every exported
// function that allocates, the heap fails at the 1st, 2nd, ... allocation of
// one call (or at every allocation from the Nth on) until the call completes
// without meeting a failure. Each time, the call must give either exactly the
// healthy result or its documented failure, leave the context as it was on
// failure, set the last-error text as documented, and leak nothing. Every
// scenario runs twice: on the test's thread, and on a fresh thread whose
// first call into the library is the one under test, where the library must
// make its per-thread state under the failing heap too.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "support/failing_heap.h"
#include "support/so_api.h"
#include "tarvo.h"

namespace {

// The library's functions, resolved from the shipped object by version.
const so_api::Api& api() {
  static so_api::Api a = [] {
    so_api::Api r;
    EXPECT_TRUE(so_api::open(TARVO_SO_PATH, "sweep_test", &r));
    return r;
  }();
  return a;
}

// What one call returned, before anything was made of it.
struct Raw {
  char* text = nullptr;
  int value = 0;
  tarvo_ctx* created = nullptr;
};

// The observable outcome of one call.
struct Outcome {
  std::optional<std::string> text;
  int value = 0;
  std::string ctx_export;  // the context afterwards, exported with a healthy heap
  bool operator==(const Outcome&) const = default;
};

// The error text the channel holds before each call, so that "untouched"
// shows: what a load with NULL arguments leaves. A fresh thread holds "".
constexpr const char* kSentinel = "null arg";

// Where the call under test runs.
enum class Where { kSameThread, kFreshThread };

// The text a call that leaves the channel alone leaves, for the sweep that
// runs (one at a time).
const char* g_untouched = kSentinel;

enum class Kind { kText, kValue, kContext };

struct Scenario {
  const char* name;
  Kind kind;
  std::function<void(tarvo_ctx*)> setup;  // fills the context, healthy heap
  std::function<Raw(tarvo_ctx*)> call;    // the one call under test
  // Checks a failed call's result and last-error text.
  std::function<void(const Outcome&, const std::string& err, long nth)> failed;
};

std::string export_of(tarvo_ctx* ctx) {
  char* t = api().export_json(ctx);
  std::string s = t != nullptr ? t : "(null)";
  api().free(t);
  return s;
}

Outcome observe(const Scenario& sc, tarvo_ctx* ctx, Raw raw) {
  Outcome o;
  o.value = raw.value;
  if (sc.kind == Kind::kText && raw.text != nullptr) o.text = raw.text;
  if (sc.kind == Kind::kContext) o.value = raw.created != nullptr;
  api().free(raw.text);
  api().destroy(raw.created);
  o.ctx_export = export_of(ctx);
  return o;
}

// Runs sc once with the heap failing as at says, on this thread or on a
// fresh one. Returns whether an injected failure was met.
bool run_once(const Scenario& sc, Where where, failing_heap::Injection at, const Outcome& healthy) {
  const long nth = at.nth;
  bool tripped = false;
  tarvo_ctx* ctx = api().create();
  sc.setup(ctx);
  const std::string before = export_of(ctx);
  Raw raw;
  std::string err;
  auto call = [&] {
    {
      failing_heap::Armed fail(at);
      raw = sc.call(ctx);
      tripped = failing_heap::tripped();
    }
    err = api().last_error();
  };
  if (where == Where::kFreshThread) {
    std::thread(call).join();  // the thread's buffer is freed as it ends
  } else {
    api().load_mine_json(nullptr, nullptr, 0);  // sets kSentinel
    call();
  }
  const Outcome got = observe(sc, ctx, raw);
  if (!(got == healthy)) {
    EXPECT_TRUE(tripped) << sc.name << " at " << nth;
    EXPECT_EQ(got.ctx_export, before) << sc.name << " at " << nth;
    sc.failed(got, err, nth);
  }
  api().destroy(ctx);
  return tripped;
}

void sweep(const Scenario& sc, Where where) {
  SCOPED_TRACE(sc.name);
  g_untouched = where == Where::kFreshThread ? "" : kSentinel;
  // The C library keeps what it allocates for a first thread (its stack's
  // bookkeeping) for the next: made before the blocks are counted.
  if (where == Where::kFreshThread) std::thread([] {}).join();
  // This thread's message buffer lives as long as the thread: made now.
  api().last_error();
  Outcome healthy;
  {
    tarvo_ctx* ctx = api().create();
    sc.setup(ctx);
    healthy = observe(sc, ctx, sc.call(ctx));
    api().destroy(ctx);
  }
  const long failing_runs = failing_heap::each_allocation_failure(
      [&](failing_heap::Injection at) { return run_once(sc, where, at, healthy); });
  EXPECT_GT(failing_runs, 0) << sc.name << " allocates nothing?";
}

void fill(tarvo_ctx* ctx, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string id = "id-" + std::to_string(i);
    ASSERT_EQ(api().apply_local_toggle(ctx, "track", id.c_str(), "Title", "Artist"), 1);
  }
}

void unchanged_error(const Outcome&, const std::string& err, long nth) {
  EXPECT_EQ(err, g_untouched) << nth;
}

void failed_null(const Outcome& o, const std::string& err, long nth) {
  EXPECT_EQ(o.text, std::nullopt) << nth;
  unchanged_error(o, err, nth);
}

void failed_minus_one(const Outcome& o, const std::string& err, long nth) {
  EXPECT_EQ(o.value, -1) << nth;
  unchanged_error(o, err, nth);
}

void failed_load(const Outcome& o, const std::string& err, long nth) {
  EXPECT_EQ(o.value, -1) << nth;
  EXPECT_EQ(err, "out of memory") << nth;
}

const char kMine[] =
    R"({"items":[{"kind":"album","itemId":"x","title":"T","artist":"A"}],)"
    R"("tracks":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q","r"],)"
    R"("track":["a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a"],)"
    R"("playlists":[{"id":"p","title":"Road \"trip\""}]})";

Raw toggle_new(tarvo_ctx* ctx) {
  return {nullptr, api().apply_local_toggle(ctx, "artist", "new", "T", "A"), nullptr};
}

const Scenario kScenarios[] = {
    {"create", Kind::kContext, [](tarvo_ctx*) {},
     [](tarvo_ctx*) {
       return Raw{nullptr, 0, api().create()};
     },
     [](const Outcome& o, const std::string& err, long nth) {
       EXPECT_EQ(o.value, 0) << nth;
       unchanged_error(o, err, nth);
     }},
    {"toggle into an empty context", Kind::kValue, [](tarvo_ctx*) {}, toggle_new, failed_minus_one},
    {"toggle into a part-full context", Kind::kValue, [](tarvo_ctx* c) { fill(c, 5); }, toggle_new,
     failed_minus_one},
    {"toggle into a full context", Kind::kValue, [](tarvo_ctx* c) { fill(c, 16); }, toggle_new,
     failed_minus_one},
    {"load into an empty context", Kind::kValue, [](tarvo_ctx*) {},
     [](tarvo_ctx* c) {
       return Raw{nullptr, api().load_mine_json(c, kMine, 0), nullptr};
     },
     failed_load},
    {"load into a filled context", Kind::kValue, [](tarvo_ctx* c) { fill(c, 40); },
     [](tarvo_ctx* c) {
       return Raw{nullptr, api().load_mine_json(c, kMine, sizeof kMine - 1), nullptr};
     },
     failed_load},
    {"export an empty context", Kind::kText, [](tarvo_ctx*) {},
     [](tarvo_ctx* c) {
       return Raw{api().export_json(c), 0, nullptr};
     },
     failed_null},
    {"export a filled context", Kind::kText, [](tarvo_ctx* c) { fill(c, 40); },
     [](tarvo_ctx* c) {
       return Raw{api().export_json(c), 0, nullptr};
     },
     failed_null},
    // Texts with escapes: measured, then written.
    {"export of texts with escapes", Kind::kText,
     [](tarvo_ctx* c) {
       ASSERT_EQ(api().apply_local_toggle(c, "playlist", "p", "\"quoted\"\n", "\\"), 1);
     },
     [](tarvo_ctx* c) {
       return Raw{api().export_json(c), 0, nullptr};
     },
     failed_null},
    {"mine URL", Kind::kText, [](tarvo_ctx*) {},
     [](tarvo_ctx*) {
       return Raw{api().build_mine_url("https://h.example/"), 0, nullptr};
     },
     failed_null},
    {"wish request", Kind::kText, [](tarvo_ctx*) {},
     [](tarvo_ctx*) {
       return Raw{api().build_wish_request_json("https://h.example", 1, "track", "hallelujah",
                                                "Hallelujah \"live\"", "Test Artist"),
                  0, nullptr};
     },
     [](const Outcome& o, const std::string& err, long nth) {
       EXPECT_EQ(o.text, std::nullopt) << nth;
       // Its one block, which leaves the channel as it was.
       EXPECT_EQ(nth, 1);
       EXPECT_EQ(err, g_untouched) << nth;
     }},
    {"self-test", Kind::kValue, [](tarvo_ctx*) {},
     [](tarvo_ctx*) {
       return Raw{nullptr, api().selftest(), nullptr};
     },
     [](const Outcome& o, const std::string& err, long nth) {
       switch (o.value) {
         case 1:
           EXPECT_EQ(err, g_untouched) << nth;
           break;
         case 2:
           EXPECT_EQ(err, "out of memory") << nth;
           break;
         case 6:
           EXPECT_EQ(err, "") << nth;
           break;
         default:
           ADD_FAILURE() << "self-test answered " << o.value << " at " << nth;
       }
     }},
};

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

class Sweep : public testing::TestWithParam<std::tuple<Scenario, Where>> {};

TEST_P(Sweep, EveryAllocationFailureIsClean) {
  sweep(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, Sweep,
                         testing::Combine(testing::ValuesIn(kScenarios),
                                          testing::Values(Where::kSameThread, Where::kFreshThread)),
                         [](const testing::TestParamInfo<std::tuple<Scenario, Where>>& param) {
                           std::string name;
                           for (const char* p = std::get<0>(param.param).name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name + (std::get<1>(param.param) == Where::kFreshThread
                                              ? "_freshthread"
                                              : "");
                         });

// A fresh thread whose every allocation fails still reads a valid text, and
// its last message, from its first call on; nothing is left behind once it
// has ended.
TEST(SweepFreshThread, LastErrorWithTheHeapExhausted) {
  tarvo_ctx* ctx = api().create();
  std::thread([] {}).join();  // as in sweep()
  const long live = failing_heap::live_blocks();
  std::thread([&] {
    // Nothing but the library runs while the heap fails: what it gives is
    // kept and checked after.
    const char* texts[4];
    int results[3];
    bool tripped = false;
    {
      failing_heap::Armed fail(1, true);
      texts[0] = api().last_error();
      results[0] = api().load_mine_json(nullptr, "[]", 0);
      texts[1] = api().last_error();
      results[1] = api().load_mine_json(ctx, "[1]", 0);
      texts[2] = api().last_error();
      results[2] = api().validate_kind("track");
      texts[3] = api().last_error();
      tripped = failing_heap::tripped();
    }
    EXPECT_TRUE(tripped);
    ASSERT_NE(texts[0], nullptr);
    EXPECT_STREQ(texts[0], "");
    EXPECT_EQ(results[0], -1);
    EXPECT_STREQ(texts[1], "null arg");
    EXPECT_EQ(results[1], -1);
    EXPECT_STREQ(texts[2], "out of memory");
    EXPECT_EQ(results[2], 0);
    EXPECT_STREQ(texts[3], "out of memory");
  }).join();
  std::thread([&] {
    EXPECT_EQ(api().load_mine_json(ctx, "{", 0), -1);
    const char* p = api().last_error();
    EXPECT_STREQ(p, "invalid json");
    EXPECT_EQ(api().load_mine_json(ctx, "[]", 0), 0);
    EXPECT_EQ(api().last_error(), p);  // one buffer for the thread's life
  }).join();
  EXPECT_EQ(failing_heap::live_blocks(), live);
  api().destroy(ctx);
}

}  // namespace
