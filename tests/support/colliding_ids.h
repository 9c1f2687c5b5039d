// Ids on which the index's fast hash (src/hash.h) collides whatever its
// seed and kind, as plain JSON text (letters, digits, '-' and '_'), so that
// they can be sent in a response. The hash folds each 16-byte window into
// its state as mum(w0 ^ kFastHashWordMask, w1 ^ state), a 128-bit product
// folded by XOR, then ends with mum(state ^ kFastHashK1, seed, kind and
// length). A window whose first word is the mask multiplies by zero: the
// state forgets the seed and every byte before it, the window's own second
// word included. Each family below rests on that:
//
//   first_window  144 bytes; the first window starts with the mask, the
//                 members differ in its second word and share the rest.
//   last_window   any length >= 16; the last window starts with the mask,
//                 so nothing else counts: the members of one length share
//                 their hash.
//   zero_hash     16k + 48 bytes; a forgetting window, then two windows
//                 chosen so that the state reaches kFastHashK1 and the last
//                 product is zero: the hash is 0 for every seed, kind and
//                 length, so all members collide at position 0.
//   grouped       32 bytes; a forgetting window, then a last window of the
//                 group's own: each group collides at a home of its own.
//   rotation      16k + 48 bytes; as zero_hash, but the state before the
//                 last step is K1 ^ 2^7, so that the last product is the
//                 last factor rotated: the hash is rotl(x, 7) with
//                 x = (seed + kind) ^ (length * K0). The members of one
//                 length and kind share their hash. The four kinds of one
//                 text differ only in x's low bits (by (seed + kind) ^ seed,
//                 below 2^7 unless adding the kind carries past bit 6),
//                 which the rotation moves to bits 7 and up: above the
//                 7-bit tag (the hash's low bits, equal) and below the home
//                 (its top bits) in an index of up to 2^18 positions. So
//                 one text under the four kinds takes four distinct 32-bit
//                 hashes, one home and one tag, for 125 seeds in 128; no
//                 probe past them meets an equal hash.
//
// Member i of a family is distinct for every i below 2^48.
#ifndef TARVO_TESTS_COLLIDING_IDS_H
#define TARVO_TESTS_COLLIDING_IDS_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hash.h"

namespace colliding {

inline constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof kAlphabet == 65);

inline std::uint64_t word_of(const std::string& eight) {
  std::uint64_t w;
  std::memcpy(&w, eight.data(), 8);
  return w;
}

inline std::string text_of(std::uint64_t w) { return std::string(reinterpret_cast<char*>(&w), 8); }

// Eight characters from the alphabet: 48 bits of x scrambled by an odd
// factor (a bijection modulo 2^48), so distinct x below 2^48 give distinct
// words.
inline std::string word(std::uint64_t x) {
  x = (x * 0x9e3779b97f4a7c15ULL) & ((std::uint64_t{1} << 48) - 1);
  std::string out(8, ' ');
  for (char& c : out) {
    c = kAlphabet[x & 63];
    x >>= 6;
  }
  return out;
}

// A random word from the alphabet.
inline std::string random_word(std::mt19937_64& rng) {
  std::string out(8, ' ');
  for (char& c : out) c = kAlphabet[rng() & 63];
  return out;
}

inline const std::string& mask() {
  static const std::string m = text_of(tarvo::kFastHashWordMask);
  return m;
}

// Texts shared by every member, from a fixed generator.
inline std::string shared(std::size_t words, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  for (std::size_t i = 0; i < words; ++i) out += random_word(rng);
  return out;
}

inline std::string first_window(std::uint64_t i) {
  static const std::string rest = shared(16, 144);
  return mask() + word(i) + rest;
}

// len >= 16.
inline std::string last_window(std::uint64_t i, std::size_t len = 16) {
  std::string id = shared((len + 7) / 8, len).substr(0, len);
  const std::string w = word(i);
  id.replace(len - 16, 8, mask());
  id.replace(len - 8, 8, w);
  if (len >= 24) id.replace(0, 8, word(i ^ 0x5a5a5a));  // the forgotten bytes differ too
  return id;
}

// The two windows after a forgetting one that lead the state to target
// before the last step: after the forgetting window the state is 0; the
// next window (s0, s1) makes it m = mum(s0 ^ mask, s1); a last window whose
// first word is mask ^ 1 multiplies by one, giving its second word ^ m,
// which is target when that word is target ^ m. Found by trying windows,
// from a generator seeded with rng_seed, until that word is plain text too
// (about one in 2^16).
inline std::string tail_to(std::uint64_t target, std::uint64_t rng_seed) {
  using tarvo::hash_detail::mum;
  std::mt19937_64 rng(rng_seed);
  for (;;) {
    const std::string s0 = random_word(rng), s1 = random_word(rng);
    const std::uint64_t m = mum(word_of(s0) ^ tarvo::kFastHashWordMask, word_of(s1));
    const std::string last = text_of(target ^ m);
    if (last.find_first_not_of(kAlphabet, 0, 64) == std::string::npos) {
      return s0 + s1 + text_of(tarvo::kFastHashWordMask ^ 1) + last;
    }
  }
}

// The state kFastHashK1: the last product is zero.
inline const std::string& zero_tail() {
  static const std::string tail = tail_to(tarvo::kFastHashK1, 48);
  return tail;
}

// The state kFastHashK1 ^ 2^7: the last product is mum(2^7, x), x rotated
// left by 7 (its bits shifted up, the top seven folded in from the high
// half).
inline const std::string& rotation_tail() {
  static const std::string tail = tail_to(tarvo::kFastHashK1 ^ 0x80, 49);
  return tail;
}

// 16 * blocks + 48 bytes; the blocks before the forgetting window differ
// per member too.
inline std::string zero_hash(std::uint64_t i, std::size_t blocks = 0) {
  std::string id;
  for (std::size_t b = 0; b < 2 * blocks; ++b) id += word(i * 2 * blocks + b + 1);
  return id + mask() + word(i) + zero_tail();
}

// 16 * blocks + 48 bytes, as zero_hash.
inline std::string rotation(std::uint64_t i, std::size_t blocks = 0) {
  std::string id;
  for (std::size_t b = 0; b < 2 * blocks; ++b) id += word(i * 2 * blocks + b + 1);
  return id + mask() + word(i) + rotation_tail();
}

// Member i of group g.
inline std::string grouped(std::uint64_t g, std::uint64_t i) {
  return mask() + word(i) + word(g) + word(g ^ 0xffff);
}

// n random ids of len bytes from the same alphabet: what the families are
// measured against.
inline std::vector<std::string> random_ids(std::size_t n, std::size_t len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out(n);
  for (std::string& id : out) {
    while (id.size() < len) id += random_word(rng);
    id.resize(len);
  }
  return out;
}

// The families at the lengths the benchmarks send them at, for loops over
// all of them. member(i, groups) is the family's i-th id; the grouped
// family deals its members to `groups` groups in turn, the others ignore it.
struct Family {
  const char* name;
  std::size_t length;
  std::string (*member)(std::uint64_t i, std::uint64_t groups);
};

inline constexpr Family kFamilies[] = {
    {"first_window", 144, [](std::uint64_t i, std::uint64_t) { return first_window(i); }},
    {"last_window", 16, [](std::uint64_t i, std::uint64_t) { return last_window(i); }},
    {"zero_hash", 48, [](std::uint64_t i, std::uint64_t) { return zero_hash(i); }},
    {"grouped", 32,
     [](std::uint64_t i, std::uint64_t groups) { return grouped(i % groups, i / groups); }},
    {"rotation", 48, [](std::uint64_t i, std::uint64_t) { return rotation(i); }},
};

// Members [first, first + n) of f, dealt to groups groups.
inline std::vector<std::string> members(const Family& f, std::size_t first, std::size_t n,
                                        std::uint64_t groups = 1) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = first; i < first + n; ++i) out.push_back(f.member(i, groups));
  return out;
}

// The mine response {"tracks":[...]} of `entries` string entries, ids
// taken in turn (so repeated when there are fewer ids).
inline std::string tracks_response(const std::vector<std::string>& ids, std::size_t entries) {
  std::string out = "{\"tracks\":[";
  out.reserve(entries * (ids[0].size() + 3) + 16);
  for (std::size_t k = 0; k < entries; ++k) {
    out += '"';
    out += ids[k % ids.size()];
    out += "\",";
  }
  out.back() = ']';
  return out + "}";
}

// The mine response {"tracks":[...],"albums":[...],"artists":[...],
// "playlists":[...]} of the given ids of each kind (in the library's order
// of kinds).
inline std::string kinds_response(const std::vector<std::string> (&ids)[4]) {
  static const char* const kLists[] = {"tracks", "albums", "artists", "playlists"};
  std::string out = "{";
  for (int k = 0; k < 4; ++k) {
    out += k == 0 ? "\"" : ",\"";
    out += kLists[k];
    out += "\":[";
    for (const std::string& id : ids[k]) out += '"' + id + "\",";
    if (!ids[k].empty()) out.pop_back();
    out += ']';
  }
  return out + "}";
}

}  // namespace colliding

#endif  // TARVO_TESTS_COLLIDING_IDS_H
