// The mine responses the benchmark programs load: N object entries with
// kind, id, title and artist, whose texts take one of four shapes. No
// dependency, so that the heap program, which replaces malloc, can share
// it.
#ifndef TARVO_BENCH_RESPONSES_H
#define TARVO_BENCH_RESPONSES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

inline const char* const kKinds[] = {"track", "album", "artist", "playlist"};

// The texts of titles and artists.
enum class Shape {
  kPlain,     // "Title of item N", "Artist N": ASCII with no escape
  kEscaped,   // "\"Quoted\" \\ title\n N", "Café N": four escapes and an é
  kNonAscii,  // a title in CJK with an em dash, "Beyoncé N"
  kVaried,    // each entry its own: ids of 6 to 64 bytes, texts of 0 to 80,
              // plain ASCII mostly, a sixth with escapes, a fifth non-ASCII
};

inline const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::kEscaped:
      return "escaped";
    case Shape::kNonAscii:
      return "non-ASCII";
    case Shape::kVaried:
      return "varied";
    default:
      return "realistic";
  }
}

// A 40-character id, unique per i.
inline std::string item_id(std::size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "mb-%08zx-d386-4246-a51d-%012zx", i * 2654435761u, i);
  return buf;
}

// A stream of pseudo-random numbers (splitmix64), the same on every run.
struct Draws {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// A varied text of up to most bytes (as JSON string content, other scripts
// as raw UTF-8): ASCII words, in one text of six with an escape every 16
// bytes or so, in one of five with letters of other scripts among them.
inline std::string varied_text(Draws& d, std::size_t most) {
  static const char* const kEscapes[] = {R"(\")", R"(\\)", R"(\n)", R"(\t)", R"(\u0001)"};
  static const char* const kRaw[] = {"\xc3\xa9",     "\xc3\xbc",     "\xe6\x9d\xb1",
                                     "\xe4\xba\xac", "\xe2\x80\x94", "\xf0\x9f\x8e\xb5"};
  const std::size_t kind = d.below(30);  // 0-4: escapes, 5-10: other scripts
  const std::size_t len = d.below(most + 1);
  std::string out;
  while (out.size() < len) {
    const std::size_t r = d.below(16);
    if (kind < 5 && r == 0) {
      out += kEscapes[d.below(5)];
    } else if (kind >= 5 && kind < 11 && r < 3) {
      out += kRaw[d.below(6)];
    } else {
      out += static_cast<char>(r < 3 ? ' ' : 'a' + d.below(26));
    }
  }
  return out;
}

// {"items":[...]} of n entries whose texts have the given shape, as JSON
// text (the non-ASCII texts as raw UTF-8, as a hub sends them).
inline std::string mine_response(std::size_t n, Shape shape = Shape::kPlain) {
  static const char* const kTitles[] = {
      "Title of item ", R"(\"Quoted\" \\ title\n )",
      "\u6771\u4eac\u4e8b\u5909 \u2014 \u7fa4\u9752\u65e5\u548c "};
  static const char* const kArtists[] = {"Artist ", "Caf\u00e9 ", "Beyonc\u00e9 "};
  const auto s = static_cast<int>(shape);
  std::string out = "{\"items\":[";
  Draws d{n};
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "{\"kind\":\"";
    out += kKinds[i % 4];
    if (shape == Shape::kVaried) {
      // An id unique per i, of 6 to 64 bytes (or its number's length).
      std::string id = "v" + std::to_string(i) + "-";
      id.resize(std::max(id.size(), 6 + d.below(59)), 'x');
      out += "\",\"itemId\":\"" + id + "\",\"title\":\"" + varied_text(d, 80) + "\",\"artist\":\"" +
             varied_text(d, 40) + "\"}";
      continue;
    }
    out += "\",\"itemId\":\"" + item_id(i) + "\",\"title\":\"" + kTitles[s] + std::to_string(i) +
           "\",\"artist\":\"" + kArtists[s] + std::to_string(i % 977) + "\"}";
  }
  return out + "]}";
}

}  // namespace bench

#endif  // TARVO_BENCH_RESPONSES_H
