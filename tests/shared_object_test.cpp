// The shipped shared object, read from its ELF tables and loaded the way the
// app's dynamic linker loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo.h"

namespace {

const char* const kExports[] = {
    "tarvo_version",        "tarvo_abi_version",    "tarvo_last_error",
    "tarvo_free",           "tarvo_create",         "tarvo_destroy",
    "tarvo_validate_kind",  "tarvo_build_mine_url", "tarvo_build_wish_request_json",
    "tarvo_load_mine_json", "tarvo_is_wished",      "tarvo_apply_local_toggle",
    "tarvo_count",          "tarvo_export_json",    "tarvo_selftest",
};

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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Symbol {
  std::string type, bind, vis, ndx;
};

// Defined symbols of .dynsym by name (with version), from readelf.
std::map<std::string, Symbol> defined_symbols() {
  std::map<std::string, Symbol> out;
  for (const std::string& l : lines(run("readelf --dyn-syms -W '" TARVO_SO_PATH "'"))) {
    std::istringstream in(l);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    if (num == "Num:" || num.back() != ':' || ndx == "UND") continue;
    in >> name;
    out[name] = {type, bind, vis, ndx};
  }
  return out;
}

TEST(SharedObject, ExportsExactlyTheFifteenFunctionsUnderTheVersionNode) {
  std::map<std::string, Symbol> want;
  for (const char* name : kExports) {
    want[std::string(name) + "@@TARVO_1.0"] = {"FUNC", "GLOBAL", "DEFAULT", ""};
  }
  want["TARVO_1.0"] = {"OBJECT", "GLOBAL", "DEFAULT", "ABS"};
  auto got = defined_symbols();
  for (auto& [name, sym] : got) {
    if (sym.ndx != "ABS") sym.ndx = "";
  }
  std::set<std::string> got_names, want_names;
  for (const auto& [n, s] : got) got_names.insert(n);
  for (const auto& [n, s] : want) want_names.insert(n);
  EXPECT_EQ(got_names, want_names);
  for (const auto& [name, sym] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_EQ(got[name].type, sym.type) << name;
    EXPECT_EQ(got[name].bind, sym.bind) << name;
    EXPECT_EQ(got[name].vis, sym.vis) << name;
    EXPECT_EQ(got[name].ndx, sym.ndx) << name;
  }
}

TEST(SharedObject, DynamicSection) {
  const std::string dyn = run("readelf -d -W '" TARVO_SO_PATH "'");
  EXPECT_NE(dyn.find("Library soname: [libquenlar-orvanta-wishlist-client.so]"), std::string::npos)
      << dyn;
  EXPECT_NE(dyn.find("(FLAGS_1)            Flags: NOW"), std::string::npos) << dyn;
  EXPECT_NE(dyn.find("BIND_NOW"), std::string::npos) << dyn;
  EXPECT_EQ(dyn.find("(TEXTREL)"), std::string::npos) << dyn;
#ifndef TARVO_SANITIZED
  // Sanitizer runtimes bring their own dependencies; the shipped build has
  // no C++ runtime and no unwinder.
  EXPECT_EQ(dyn.find("libstdc++"), std::string::npos) << dyn;
  EXPECT_EQ(dyn.find("libgcc_s"), std::string::npos) << dyn;
  // No code of the library's own runs at load or unload.
  for (const char* tag : {"(INIT)", "(FINI)", "(INIT_ARRAY)", "(FINI_ARRAY)", "(PREINIT_ARRAY)"}) {
    EXPECT_EQ(dyn.find(tag), std::string::npos) << tag;
  }
#endif
  const std::string versions = run("readelf -V -W '" TARVO_SO_PATH "'");
  EXPECT_NE(versions.find("Flags: BASE"), std::string::npos) << versions;
  EXPECT_NE(versions.find("Name: libquenlar-orvanta-wishlist-client.so"), std::string::npos)
      << versions;
  EXPECT_NE(versions.find("Name: TARVO_1.0"), std::string::npos) << versions;
}

TEST(SharedObject, LoadsAndResolvesEveryFunctionByVersion) {
  void* lib = dlopen(TARVO_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : kExports) {
    EXPECT_NE(dlvsym(lib, name, "TARVO_1.0"), nullptr) << name;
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
