// Internal to the record files: the key file's meta page (page 0) and the
// state of the keys it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/status.h"

namespace kova::files {

// The key file's state, in the meta page.
enum KeyState : uint8_t {
  kKeysUnclean = 0,  // batch work or a create under way, or cut short: rebuild
  kKeysClean = 1,    // on disk and in step with the records
  kKeysInUse = 2,    // changed in sync mode since the last clean close: in step
                     // in the operating system, on disk only if it kept running
  kKeysBusy = 3,     // an operation is writing its records; the keys are as before it
  kKeysWriting = 4,  // an operation is writing its key pages
};
// Found under the lock, states 3 and 4 mean the operation was cut short.

// The meta page: the file it belongs to, the generation (changed by every
// operation), the key state and the boot it was set in (states 2 to 4), the
// slot and record counts, and each tree's root and entry size.
struct MetaPage {
  // The leading bytes that tell the file, generation, state and boot.
  static constexpr size_t kSummaryLength = 64;
  static constexpr size_t kFileIdAt = 36;
  uint64_t file_id = 0, generation = 0, slots = 0, live = 0, boot = 0;
  uint8_t state = kKeysUnclean;
  uint32_t pages = 0;  // pages in the key file
  std::vector<uint32_t> roots;
  std::vector<uint16_t> entry_sizes;

  // Writes a whole page (kPageSize bytes).
  void EncodeTo(uint8_t* page) const;
  // kRebuildKeys, saying what is wrong, when the page is not a meta page of
  // this format.
  Status DecodeFrom(const uint8_t* page);
  // Reads the summary only (the first kSummaryLength bytes); the rest of
  // `out` is left alone.
  static void DecodeSummary(const uint8_t* head, MetaPage& out);
  // Changes the state in a page image, with the boot it is set in (0 for
  // states that hold across a restart).
  static void SetState(uint8_t* page, uint8_t state, uint64_t boot);
  static uint8_t StateOf(const uint8_t* page);
};

// Whether a key file in `state`, marked with `boot`, describes the records
// while the system runs boot `now`.
bool KeysUsable(uint8_t state, uint64_t boot, uint64_t now);
// Why a key file in `state` does not (for the kRebuildKeys text).
std::string KeysUnusableWhy(uint8_t state);

}  // namespace kova::files
