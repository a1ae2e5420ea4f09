// Internal to the record files: the key file's meta page and the state of
// the keys it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova::files {

// Where the trees' roots and entry sizes begin in the meta page.
inline constexpr size_t kMetaTreesAt = 80;
// The running system's boot, in states 2, 3 and 4.
inline constexpr size_t kMetaBootAt = 12;

// The key file's state (meta page byte 52).
enum KeyState : uint8_t {
  kKeysUnclean = 0,  // batch work or a create under way, or cut short: rebuild
  kKeysClean = 1,    // on disk and in step with the records
  kKeysInUse = 2,    // changed in sync mode since the last clean close: in step
                     // in the operating system, on disk only if it kept running
  kKeysBusy = 3,     // an operation is writing its records; the keys are as before it
  kKeysWriting = 4,  // an operation is writing its key pages
};
// Found under the lock, states 3 and 4 mean the operation was cut short.

// The key file's meta page, decoded and checked against the open file.
struct Meta {
  uint64_t file_id, generation, slots, live, boot;
  uint8_t state;
  uint32_t pages;
  std::vector<uint32_t> roots;
};

// Whether a key file in `state`, marked with `boot`, describes the records.
bool KeysUsable(uint8_t state, uint64_t boot);
// Why a key file in `state` does not (for the kRebuildKeys text).
std::string KeysUnusableWhy(uint8_t state);

}  // namespace kova::files
