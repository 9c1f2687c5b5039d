// The store as a model test: a sequence of toggles, loads and exports applied
// both to a context and to a plain list of records, compared after every
// step.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"

namespace {

struct Record {
  std::string kind, id, title, artist;
};

const char* const kKinds[] = {"track", "album", "artist", "playlist"};

// The JSON string for s, as the library's writer escapes it.
std::string quoted(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The export document the model stands for.
std::string model_export(const std::vector<Record>& model) {
  std::string out = "{\"total\":" + std::to_string(model.size()) + ",\"items\":[";
  for (std::size_t i = 0; i < model.size(); ++i) {
    const Record& r = model[i];
    if (i > 0) out += ",";
    out += "{\"kind\":" + quoted(r.kind) + ",\"itemId\":" + quoted(r.id) +
           ",\"title\":" + quoted(r.title) + ",\"artist\":" + quoted(r.artist) + "}";
  }
  return out + "]}";
}

// The input's bytes, and texts and ids cut from them.
struct Input : Bytes {
  // A short text from a small alphabet, so that pairs repeat often; may
  // hold characters that need escaping.
  std::string text(std::size_t max_len) {
    static const char kAlphabet[] = "ab\"\\\t\x01/\xc3\xa9";
    const std::size_t len = next() % (max_len + 1);
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
      const std::uint8_t c = next() % 8;
      s += c == 7 ? std::string("\xc3\xa9") : std::string(1, kAlphabet[c]);
    }
    return s;
  }
  // An id of up to 64 bytes: often a long prefix shared by many ids, so that
  // the hash's 8-byte loop and its tail both meet near misses.
  std::string id() {
    static const std::string kPrefix = "mb-0123456789abcdef-0123456789abcdef-0123456789abcdef-012";
    const std::uint8_t shape = next();
    std::string s = (shape & 1) != 0 ? kPrefix.substr(0, next() % (kPrefix.size() + 1)) : "";
    s += text((shape >> 1) % 8);
    if (s.size() > 64) s.resize(64);
    // Cut after a whole character: a lone lead byte would make the library
    // refuse the export, which the model does not stand for.
    while (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xc0) s.pop_back();
    return s;
  }
};

void compare(tarvo_ctx* ctx, const std::vector<Record>& model) {
  FUZZ_CHECK(tarvo_count(ctx) == static_cast<int>(model.size()));
  for (const Record& r : model) {
    FUZZ_CHECK(tarvo_is_wished(ctx, r.kind.c_str(), r.id.c_str()) == 1);
  }
  FUZZ_CHECK(take(tarvo_export_json(ctx)) == model_export(model));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  tarvo_ctx* ctx = tarvo_create();
  std::vector<Record> model;
  for (int step = 0; step < 200 && in.n > 0; ++step) {
    switch (in.next() % 4) {
      case 0:
      case 1: {  // toggle
        const std::string kind = kKinds[in.next() % 4];
        const std::string id = in.id();
        const std::string title = in.text(4);
        const int got =
            tarvo_apply_local_toggle(ctx, kind.c_str(), id.c_str(), title.c_str(), nullptr);
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const Record& r) { return r.kind == kind && r.id == id; });
        if (id.empty()) {
          FUZZ_CHECK(got == -1);
        } else if (it != model.end()) {
          FUZZ_CHECK(got == 0);
          model.erase(it);
        } else {
          FUZZ_CHECK(got == 1);
          model.push_back({kind, id, title, ""});
        }
        break;
      }
      case 2: {  // load a reordered subset of the model's own export
        std::vector<Record> next;
        for (const Record& r : model) {
          if (in.next() % 3 != 0) next.push_back(r);
        }
        if (!next.empty())
          std::rotate(next.begin(), next.begin() + in.next() % next.size(), next.end());
        const std::string doc = model_export(next);
        FUZZ_CHECK(tarvo_load_mine_json(ctx, doc.c_str(), 0) == static_cast<int>(next.size()));
        model = next;
        break;
      }
      default: {  // a load that fails leaves everything
        FUZZ_CHECK(tarvo_load_mine_json(ctx, "{\"tracks\":[\"a\"],}", 0) == -1);
        break;
      }
    }
    compare(ctx, model);
  }
  tarvo_destroy(ctx);
  return 0;
}
