// The shipped shared object, read from its ELF tables and loaded the way the
// app's dynamic linker loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo.h"

namespace {

// The exported functions, from the build (the packaging test checks the
// symbol table holds exactly these).
std::vector<std::string> exports() {
  std::vector<std::string> out;
  std::istringstream in(TARVO_EXPORTS);
  for (std::string name; std::getline(in, name, ',');) out.push_back(name);
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

TEST(SharedObject, VersionNodes) {
  const std::string versions = run("readelf -V -W '" TARVO_SO_PATH "'");
  EXPECT_NE(versions.find("Flags: BASE"), std::string::npos) << versions;
  EXPECT_NE(versions.find("Name: libquenlar-orvanta-wishlist-client.so"), std::string::npos)
      << versions;
  EXPECT_NE(versions.find("Name: TARVO_1.0"), std::string::npos) << versions;
}

// The work counters live only in the counted test build of the library.
TEST(SharedObject, CarriesNoWorkCounters) {
  const std::string symbols = run("readelf -sW '" TARVO_SO_PATH "'");
  EXPECT_EQ(symbols.find("work8counters"), std::string::npos);  // tarvo::work::counters, mangled
}

TEST(SharedObject, LoadsAndResolvesEveryFunctionByVersion) {
  void* lib = dlopen(TARVO_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  ASSERT_EQ(exports().size(), 15u);
  for (const std::string& name : exports()) {
    EXPECT_NE(dlvsym(lib, name.c_str(), "TARVO_1.0"), nullptr) << name;
  }
  EXPECT_EQ(dlsym(lib, "set_err"), nullptr);
  using VersionFn = const char* (*)();
  using IntFn = int (*)();
  auto version = reinterpret_cast<VersionFn>(dlvsym(lib, "tarvo_version", "TARVO_1.0"));
  auto abi = reinterpret_cast<IntFn>(dlvsym(lib, "tarvo_abi_version", "TARVO_1.0"));
  auto selftest = reinterpret_cast<IntFn>(dlvsym(lib, "tarvo_selftest", "TARVO_1.0"));
  auto last_error = reinterpret_cast<VersionFn>(dlvsym(lib, "tarvo_last_error", "TARVO_1.0"));
  EXPECT_STREQ(version(), "1.0.0");
  EXPECT_EQ(abi(), 1);
  EXPECT_EQ(selftest(), 0);
  EXPECT_STREQ(last_error(), "");
  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
