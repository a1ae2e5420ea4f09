// The key file's meta page: its codec, its check against the open file, and
// the moves between key states that opening, operations and closing make.
#include "runtime/files/key_meta.h"

#include <cstring>

#include "runtime/files/file_state.h"

namespace kova::files {

namespace {
// Where the fields stand in the page.
constexpr size_t kTypeAt = 8, kBootAt = 12, kMagicAt = 24, kVersionAt = 32, kPageSizeAt = 34, kFileIdAt = MetaPage::kFileIdAt,
                 kGenerationAt = 44, kStateAt = 52, kTreeCountAt = 53, kSlotsAt = 56, kLiveAt = 64, kPagesAt = 72,
                 kTreesAt = 80, kTreeSize = 8;
constexpr size_t kMaxTrees = (kPageSize - kTreesAt) / kTreeSize;
// Version 3 writes coded leaves (a page type of their own). Version 2
// leaves keep their entries' shared start once (its length at offset 20,
// zero in every version 1 leaf). Older files are read as they stand, their
// leaves packed coded as they change, and are version 3 from then on.
constexpr uint16_t kKeyVersion = 3, kOldestKeyVersion = 1;
}  // namespace

void MetaPage::EncodeTo(uint8_t* page) const {
  std::memset(page, 0, kPageSize);
  page[kTypeAt] = kPageMeta;
  std::memcpy(page + kMagicAt, kKeyMagic, 8);
  Put16(page + kVersionAt, kKeyVersion);
  Put16(page + kPageSizeAt, uint16_t(kPageSize));
  Put64(page + kFileIdAt, file_id);
  Put64(page + kGenerationAt, generation);
  SetState(page, state, boot);
  page[kTreeCountAt] = uint8_t(roots.size());
  Put64(page + kSlotsAt, slots);
  Put64(page + kLiveAt, live);
  Put32(page + kPagesAt, pages);
  for (size_t t = 0; t < roots.size(); ++t) {
    Put32(page + kTreesAt + kTreeSize * t, roots[t]);
    Put16(page + kTreesAt + kTreeSize * t + 4, entry_sizes[t]);
  }
}

void MetaPage::DecodeSummary(const uint8_t* head, MetaPage& out) {
  out.file_id = Get64(head + kFileIdAt);
  out.generation = Get64(head + kGenerationAt);
  out.state = head[kStateAt];
  out.boot = Get64(head + kBootAt);
}

Status MetaPage::DecodeFrom(const uint8_t* page) {
  auto bad = [](const char* why) { return Status(kRebuildKeys, why); };
  if (page[kTypeAt] != kPageMeta || std::memcmp(page + kMagicAt, kKeyMagic, 8) != 0)
    return bad("the key file is not one");
  const uint16_t version = Get16(page + kVersionAt);
  if (version < kOldestKeyVersion || version > kKeyVersion || Get16(page + kPageSizeAt) != kPageSize)
    return bad("the key file format differs");
  DecodeSummary(page, *this);
  slots = Get64(page + kSlotsAt);
  live = Get64(page + kLiveAt);
  pages = Get32(page + kPagesAt);
  const size_t trees = std::min<size_t>(page[kTreeCountAt], kMaxTrees);
  roots.resize(trees);
  entry_sizes.resize(trees);
  for (size_t t = 0; t < trees; ++t) {
    roots[t] = Get32(page + kTreesAt + kTreeSize * t);
    entry_sizes[t] = Get16(page + kTreesAt + kTreeSize * t + 4);
  }
  return Status::OK();
}

void MetaPage::SetState(uint8_t* page, uint8_t state, uint64_t boot) {
  page[kStateAt] = state;
  Put64(page + kBootAt, state >= kKeysInUse ? boot : 0);
}

uint8_t MetaPage::StateOf(const uint8_t* page) { return page[kStateAt]; }

bool KeysUsable(uint8_t state, uint64_t boot, uint64_t now) {
  return state == kKeysClean || (state == kKeysInUse && boot != 0 && boot == now);
}

std::string KeysUnusableWhy(uint8_t state) {
  if (state == kKeysBusy || state == kKeysWriting) return "an operation was cut short";
  if (state == kKeysInUse) return "the system stopped while it was in use";
  return "not closed after batch work";
}

// ---- the meta page of the open file ----

void FileState::EncodeMeta(uint8_t* page, uint8_t key_state) const {
  // Kept from call to call, so that its lists are not made anew each time.
  static thread_local MetaPage m;
  m.file_id = hdr.file_id;
  m.generation = generation;
  m.state = key_state;
  m.boot = io->BootId();
  m.slots = slot_count;
  m.live = live_count;
  m.pages = pager ? pager->page_count() : 0;
  m.roots.assign(roots.begin(), roots.end());
  m.entry_sizes.assign(entry_sizes.begin(), entry_sizes.end());
  m.EncodeTo(page);
}

// Decodes a meta page image and checks it against this file; the text says
// what is wrong (kRebuildKeys).
Status FileState::DecodeMeta(const uint8_t* page, uint64_t key_file_size, MetaPage& out) const {
  auto bad = [](const char* why) { return Status(kRebuildKeys, why); };
  Status s = out.DecodeFrom(page);
  if (!s.ok()) return s;
  if (out.file_id != hdr.file_id) return bad("the key file belongs to another data file");
  if (out.roots.size() != size_t(tree_count)) return bad("the key file holds other keys");
  if (out.pages < uint32_t(tree_count) + 1 || uint64_t(out.pages) * kPageSize > key_file_size)
    return bad("the key file is cut short");
  for (int t = 0; t < tree_count; ++t) {
    if (out.entry_sizes[t] != entry_sizes[t]) return bad("the key file holds other keys");
    if (out.roots[t] == 0 || out.roots[t] >= out.pages) return bad("the key file is damaged");
  }
  if (out.live > out.slots) return bad("the key file is damaged");
  return Status::OK();
}

Status FileState::WriteMeta(uint8_t key_state, bool in_view) {
  meta_page.resize(kPageSize);
  EncodeMeta(meta_page.data(), key_state);
  disk_state = key_state;
  return pager->WritePage(0, meta_page.data(), in_view);
}

Status FileState::ReloadMeta() {
  std::vector<uint8_t> page(kPageSize);
  Status s = pager->ReadPage(0, page.data());
  if (!s.ok()) return s;
  MetaPage m;
  s = DecodeMeta(page.data(), io->Size(key_fd), m);
  if (!s.ok()) return s;
  TakeMeta(m);
  return Status::OK();
}

void FileState::TakeMeta(const MetaPage& m) {
  generation = m.generation;
  slot_count = m.slots;
  live_count = m.live;
  disk_state = m.state;
  roots = m.roots;
  pager->set_page_count(m.pages);
}

bool FileState::CanRepair(const MetaPage& m) const {
  return m.state == kKeysBusy && !opts.read_only && m.boot != 0 && m.boot == io->BootId();
}

// An operation killed while writing its records (state 3 under the lock,
// in this run of the system) left the keys as they were before it: its
// journal was rolled back already; an addition at the end is cut off. The
// keys are in use again. Under the exclusive lock.
Status FileState::RepairCutShort(const MetaPage& m) {
  const uint64_t ends[4] = {slot_off(m.slots), 0, memo_off(m.slots), tag_off(m.slots)};
  for (FileId f : {kData, kMemo, kTags}) {
    int fd = FdOf(f);
    if (fd >= 0 && io->Size(fd) > ends[f]) {
      Status s = io->Truncate(fd, ends[f], "cannot restore", PathOf(f));
      if (!s.ok()) return s;
    }
  }
  std::vector<uint8_t> meta(kPageSize);
  Status s = pager->ReadPage(0, meta.data());
  if (!s.ok()) return s;
  MetaPage::SetState(meta.data(), kKeysInUse, io->BootId());
  return pager->WritePage(0, meta.data());
}

// Sync mode, at Close: the key file in use is marked clean once its pages
// are on disk. Other programs may still have the file open: their pages
// are in the same file, synced with it; their next change marks it in use
// again. Under the exclusive lock.
Status FileState::MarkKeysClean() {
  std::vector<uint8_t> meta(kPageSize);
  Status s = pager->ReadPage(0, meta.data());
  MetaPage m;
  if (!s.ok() || !DecodeMeta(meta.data(), io->Size(key_fd), m).ok() || m.state != kKeysInUse) return Status::OK();
  s = io->Sync(key_fd, paths.keys);
  if (!s.ok()) return s;
  MetaPage::SetState(meta.data(), kKeysClean, 0);
  s = pager->WritePage(0, meta.data());
  if (s.ok()) s = io->Sync(key_fd, paths.keys);
  return s;
}

}  // namespace kova::files
