// The key file's meta page (page 0): what it holds, the state it records,
// and the moves between states that opening and closing make.
#include "runtime/files/key_meta.h"

#include <cstring>

#include "runtime/files/file_state.h"

namespace kova::files {

bool KeysUsable(uint8_t state, uint64_t boot) {
  return state == kKeysClean || (state == kKeysInUse && boot != 0 && boot == BootId());
}

std::string KeysUnusableWhy(uint8_t state) {
  if (state == kKeysBusy || state == kKeysWriting) return "an operation was cut short";
  if (state == kKeysInUse) return "the system stopped while it was in use";
  return "not closed after batch work";
}


void FileState::EncodeMeta(uint8_t* page, uint8_t key_state) const {
  std::memset(page, 0, kPageSize);
  page[8] = kPageMeta;
  uint8_t* m = page;
  std::memcpy(m + 24, kKeyMagic, 8);
  Put16(m + 32, kFormatVersion);
  Put16(m + 34, uint16_t(kPageSize));
  Put64(m + 36, hdr.file_id);
  Put64(m + 44, generation);
  m[52] = key_state;
  if (key_state >= kKeysInUse) Put64(m + kMetaBootAt, BootId());
  m[53] = uint8_t(tree_count);
  Put64(m + 56, slot_count);
  Put64(m + 64, live_count);
  Put32(m + 72, pager ? pager->page_count() : 0);
  for (int t = 0; t < tree_count; ++t) {
    Put32(m + kMetaTreesAt + 8 * t, roots[t]);
    Put16(m + kMetaTreesAt + 8 * t + 4, entry_sizes[t]);
  }
}

// Checks a meta page image against this file; the text says what is wrong.
Status FileState::DecodeMeta(const uint8_t* m, uint64_t key_file_size, Meta& out) const {
  auto bad = [](const std::string& why) { return Status(kRebuildKeys, why); };
  if (m[8] != kPageMeta || std::memcmp(m + 24, kKeyMagic, 8) != 0) return bad("the key file is not one");
  if (Get16(m + 32) != kFormatVersion || Get16(m + 34) != kPageSize) return bad("the key file format differs");
  out.file_id = Get64(m + 36);
  out.generation = Get64(m + 44);
  out.state = m[52];
  out.boot = Get64(m + kMetaBootAt);
  out.slots = Get64(m + 56);
  out.live = Get64(m + 64);
  out.pages = Get32(m + 72);
  if (out.file_id != hdr.file_id) return bad("the key file belongs to another data file");
  if (m[53] != tree_count) return bad("the key file holds other keys");
  if (out.pages < uint32_t(tree_count) + 1 || uint64_t(out.pages) * kPageSize > key_file_size)
    return bad("the key file is cut short");
  out.roots.resize(tree_count);
  for (int t = 0; t < tree_count; ++t) {
    out.roots[t] = Get32(m + kMetaTreesAt + 8 * t);
    if (Get16(m + kMetaTreesAt + 8 * t + 4) != entry_sizes[t]) return bad("the key file holds other keys");
    if (out.roots[t] == 0 || out.roots[t] >= out.pages) return bad("the key file is damaged");
  }
  if (out.live > out.slots) return bad("the key file is damaged");
  return Status::OK();
}

Status FileState::WriteMeta(uint8_t key_state) {
  std::vector<uint8_t> page(kPageSize);
  EncodeMeta(page.data(), key_state);
  return pager->WritePage(0, page.data());
}

Status FileState::ReloadMeta() {
  std::vector<uint8_t> page(kPageSize);
  Status s = pager->ReadPage(0, page.data());
  if (!s.ok()) return s;
  Meta m;
  s = DecodeMeta(page.data(), FileSize(key_fd), m);
  if (!s.ok()) return s;
  generation = m.generation;
  slot_count = m.slots;
  live_count = m.live;
  roots = m.roots;
  pager->set_page_count(m.pages);
  return Status::OK();
}

bool FileState::CanRepair(const Meta& m) const {
  return m.state == kKeysBusy && !opts.read_only && m.boot != 0 && m.boot == BootId();
}

// An operation killed while writing its records (state 3 under the lock,
// in this run of the system) left the keys as they were before it: its
// journal was rolled back already; an addition at the end is cut off. The
// keys are in use again. Under the exclusive lock.
Status FileState::RepairCutShort(const Meta& m) {
  const uint64_t ends[4] = {hdr.SlotsStart() + m.slots * slot_size(), 0,
                            kMemoHeaderSize + m.slots * (kFrameSize + memo_size()), tag_off(m.slots)};
  for (FileId f : {kData, kMemo, kTags}) {
    int fd = FdOf(f);
    if (fd >= 0 && FileSize(fd) > ends[f]) {
      Status s = Truncate(fd, ends[f], "cannot restore", PathOf(f));
      if (!s.ok()) return s;
    }
  }
  std::vector<uint8_t> meta(kPageSize);
  Status s = pager->ReadPage(0, meta.data());
  if (!s.ok()) return s;
  meta[52] = kKeysInUse;
  return pager->WritePage(0, meta.data());
}

// Sync mode, at Close: the key file in use is marked clean once its pages
// are on disk. Other programs may still have the file open: their pages
// are in the same file, synced with it; their next change marks it in use
// again. Under the exclusive lock.
Status FileState::MarkKeysClean() {
  std::vector<uint8_t> meta(kPageSize);
  Status s = pager->ReadPage(0, meta.data());
  Meta m;
  if (!s.ok() || !DecodeMeta(meta.data(), FileSize(key_fd), m).ok() || m.state != kKeysInUse) return Status::OK();
  s = Sync(key_fd, paths.keys);
  if (!s.ok()) return s;
  meta[52] = kKeysClean;
  Put64(&meta[kMetaBootAt], 0);
  s = pager->WritePage(0, meta.data());
  if (s.ok()) s = Sync(key_fd, paths.keys);
  return s;
}
}  // namespace kova::files
