// The mine responses the benchmark programs load: N object entries with
// kind, a 40-character id, title and artist, whose texts take one of three
// shapes. No dependency, so that the heap program, which replaces malloc,
// can share it.
#ifndef TARVO_BENCH_RESPONSES_H
#define TARVO_BENCH_RESPONSES_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace bench {

inline const char* const kKinds[] = {"track", "album", "artist", "playlist"};

// The texts of titles and artists.
enum class Shape {
  kPlain,     // "Title of item N", "Artist N": ASCII with no escape
  kEscaped,   // "\"Quoted\" \\ title\n N", "Café N": four escapes and an é
  kNonAscii,  // a title in CJK with an em dash, "Beyoncé N"
};

inline const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::kEscaped:
      return "escaped";
    case Shape::kNonAscii:
      return "non-ASCII";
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

// {"items":[...]} of n entries whose texts have the given shape, as JSON
// text (the non-ASCII texts as raw UTF-8, as a hub sends them).
inline std::string mine_response(std::size_t n, Shape shape = Shape::kPlain) {
  static const char* const kTitles[] = {
      "Title of item ", R"(\"Quoted\" \\ title\n )",
      "\u6771\u4eac\u4e8b\u5909 \u2014 \u7fa4\u9752\u65e5\u548c "};
  static const char* const kArtists[] = {"Artist ", "Caf\u00e9 ", "Beyonc\u00e9 "};
  const auto s = static_cast<int>(shape);
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "{\"kind\":\"";
    out += kKinds[i % 4];
    out += "\",\"itemId\":\"" + item_id(i) + "\",\"title\":\"" + kTitles[s] + std::to_string(i) +
           "\",\"artist\":\"" + kArtists[s] + std::to_string(i % 977) + "\"}";
  }
  return out + "]}";
}

}  // namespace bench

#endif  // TARVO_BENCH_RESPONSES_H
