// What every source file of the library shares: the error channel, the wish
// kinds, the default hub base. The store's interface to the reader and the
// export is store.h; yyjson's owners are documents.h. Everything here has
// hidden visibility; the exported C functions are declared in tarvo.h.
#ifndef TARVO_SRC_INTERNAL_H
#define TARVO_SRC_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "tarvo.h"

namespace tarvo {

// ---- Error channel -------------------------------------------------------

inline constexpr std::size_t kErrSize = 256;

// Every text the channel ever holds.
namespace msg {
inline constexpr const char* kNone = "";
inline constexpr const char* kNullArg = "null arg";
inline constexpr const char* kInvalidJson = "invalid json";
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kInvalidKind = "invalid kind";
inline constexpr const char* kEmptyItemId = "empty item_id";
}  // namespace msg

// Copies at most kErrSize - 1 bytes of msg into the calling thread's
// message buffer, NUL-terminated. NULL clears the message. Never fails:
// without memory for the buffer, the thread keeps msg itself if it is one
// of the texts above (any other reads as ""); with no key, or no memory for
// the key's value either, the thread reads "" until its next message. No
// other thread ever reads it.
void set_err(const char* msg);
// The calling thread's message: its buffer (made now if it can be), else
// the constant its key holds; "" until first set.
const char* last_error();

// ---- Wish kinds ----------------------------------------------------------

// The wish kinds, in the order the kind test compares them. Items and keys
// carry a kind as its number here, kNoKind for a text that is none.
enum Kind : int { kNoKind = -1, kTrack, kAlbum, kArtist, kPlaylist };
inline constexpr std::string_view kKinds[] = {"track", "album", "artist", "playlist"};
static_assert(kKinds[kTrack] == "track" && kKinds[kAlbum] == "album" &&
              kKinds[kArtist] == "artist" && kKinds[kPlaylist] == "playlist" &&
              std::size(kKinds) == kPlaylist + 1);

// The Kind of kind, or kNoKind (NULL, "", or any other text).
int kind_index(const char* kind);
int kind_index(std::string_view kind);

// The default hub base, set at build time.
extern const char* const kDefaultHubBase;

}  // namespace tarvo

#endif  // TARVO_SRC_INTERNAL_H
