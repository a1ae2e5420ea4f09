// Batch mode and create: an addition's key entries are held back and put
// into their trees together, sorted, so that each leaf is visited once for
// all its new entries instead of a random leaf for every entry. A unique
// key's value is still checked at each addition, against its tree and
// against the values held back (kept in a table by value), so that a
// duplicate is refused by the addition that brings it. The held entries go
// into the trees at close, before anything reads or changes a tree that has
// some, and whenever they reach half the page cache's budget (the cache and
// the held entries together then stay within about one and a half budgets).
// A file loaded from empty also keeps, per unique key, a filter of the
// values its tree was given (a sixteenth of the budget): a value the filter
// has not seen needs no search of the tree.
// Nothing of this is on disk: the key file is marked unclean from a batch
// open to its close.
#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/files/file_state.h"
#include "runtime/files/merger.h"

namespace kova::files {

namespace {

// The memory the held entries may take, their tables of unique values
// included.
size_t HeldBackLimit(const OpenOptions& o) { return std::max<size_t>(o.cache_bytes / 2, size_t{128} << 10); }

// A table slot per held unique entry and as many again empty, so probes stay short.
constexpr size_t kTableSlotsPerEntry = 2;

uint64_t HashValue(const uint8_t* v, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, v + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, v + i, n - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Four bits of a filter word, from the value's hash.
uint64_t FilterBits(uint64_t h) {
  return uint64_t{1} << ((h >> 40) & 63) | uint64_t{1} << ((h >> 46) & 63) | uint64_t{1} << ((h >> 52) & 63) |
         uint64_t{1} << ((h >> 58) & 63);
}

// A unique key's filter takes a share of a sixteenth of the budget.
size_t FilterWords(const OpenOptions& o, size_t uniques) {
  return std::bit_floor(std::max<size_t>(o.cache_bytes / 16 / 8 / std::max<size_t>(uniques, 1), 1024));
}

}  // namespace

// Each tree's share of the limit, reserved at the first held entry so that
// none grows by copying; a unique key's table takes its share as well. A
// unique key whose tree is empty then gets a filter of the values entered
// from now on.
void FileState::ReserveHeldBack() {
  pending.resize(size_t(tree_count));
  held_values.resize(size_t(tree_count));
  size_t per_record = 0;
  for (const KeyPlan& p : plans) per_record += p.EntrySize() + (p.unique ? kTableSlotsPerEntry * 4 : 0);
  const size_t records = HeldBackLimit(opts) / per_record + 1;
  held_records = records;
  for (size_t k = 0; k < plans.size(); ++k) {
    pending[k].reserve(records * entry_sizes[k]);
    if (plans[k].unique) held_values[k].assign(records * kTableSlotsPerEntry, 0);
  }
  entered_filter.assign(plans.size(), {});
  const size_t uniques = size_t(std::count_if(plans.begin(), plans.end(), [](const KeyPlan& p) { return p.unique; }));
  for (size_t k = 0; k < plans.size(); ++k) {
    TreePos pos;
    if (plans[k].unique && trees->First(int(k), &pos).ok() && !pos.valid)
      entered_filter[k].assign(FilterWords(opts, uniques), 0);
  }
}

// The filter says for certain when a value was never entered.
bool FileState::NeverEntered(size_t k, const uint8_t* value) const {
  if (entered_filter.empty() || entered_filter[k].empty()) return false;
  const std::vector<uint64_t>& words = entered_filter[k];
  const uint64_t h = HashValue(value, plans[k].length), bits = FilterBits(h);
  return (words[h & (words.size() - 1)] & bits) != bits;
}

void FileState::ForgetFilters() { entered_filter.clear(); }

// The table slot of `value` in key k's table: where it is held, else the
// empty slot where it would go.
uint32_t* FileState::HeldSlot(size_t k, const uint8_t* value) {
  std::vector<uint32_t>& table = held_values[k];
  const size_t len = plans[k].length, es = entry_sizes[k];
  size_t i = size_t(((HashValue(value, len) >> 32) * table.size()) >> 32);  // the table holds fewer than 2^32 slots
  for (;; i = i + 1 == table.size() ? 0 : i + 1) {
    const uint32_t at = table[i];
    if (at == 0 || std::memcmp(pending[k].data() + size_t(at - 1) * es, value, len) == 0) return &table[i];
  }
}

Status FileState::TakenByAdd(size_t k, const uint8_t* entry, bool* taken) {
  *taken = false;
  if (!held_values.empty() && !held_values[k].empty() && !pending[k].empty() && *HeldSlot(k, entry) != 0) {
    *taken = true;
    return Status::OK();
  }
  if (NeverEntered(k, entry)) return Status::OK();
  const size_t len = plans[k].length;
  std::vector<uint8_t>& probe = add_probe;
  probe.assign(entry, entry + entry_sizes[k]);
  std::memset(probe.data() + len, 0, 4);
  TreePos pos;
  Status s = trees->Seek(int(k), probe.data(), &pos);
  if (s.ok() && pos.valid && (s = trees->Read(int(k), pos, probe.data())).ok())
    *taken = std::memcmp(probe.data(), entry, len) == 0;
  return s;
}

Status FileState::HoldBack(int t, const uint8_t* entry) {
  if (pending.empty()) ReserveHeldBack();
  const size_t k = size_t(t), es = entry_sizes[k];
  std::vector<uint8_t>& entries = pending[k];
  if (k < plans.size() && plans[k].unique) {
    *HeldSlot(k, entry) = uint32_t(entries.size() / es + 1);
    pending_bytes += kTableSlotsPerEntry * 4;
  }
  entries.insert(entries.end(), entry, entry + es);
  pending_bytes += es;
  // A tree at its share (records without some keys' entries leave the
  // others more) goes in as well: its buffer and table never outgrow it.
  const bool full = pending_bytes >= HeldBackLimit(opts) || entries.size() >= held_records * es;
  return full ? EnterHeldBack() : Status::OK();
}

Status FileState::EnterHeldBack(int t) {
  if (pending_bytes == 0 || (t >= 0 && (size_t(t) >= pending.size() || pending[size_t(t)].empty())))
    return Status::OK();
  ++tree_version;
  Status s;
  for (size_t k = 0; k < pending.size() && s.ok(); ++k) {
    std::vector<uint8_t>& entries = pending[k];
    if (entries.empty()) continue;
    if (!entered_filter.empty() && !entered_filter[k].empty()) {
      std::vector<uint64_t>& words = entered_filter[k];
      for (size_t at = 0; at < entries.size(); at += entry_sizes[k]) {
        const uint64_t h = HashValue(entries.data() + at, plans[k].length);
        words[h & (words.size() - 1)] |= FilterBits(h);
      }
    }
    SortEntries(entries, entry_sizes[k]);
    s = trees->InsertSorted(int(k), entries.data(), entries.size() / entry_sizes[k]);
  }
  for (std::vector<uint8_t>& entries : pending) entries.clear();
  for (std::vector<uint32_t>& table : held_values) std::fill(table.begin(), table.end(), 0);
  pending_bytes = 0;
  return s.ok() ? s : Break(s);
}

void FileState::DropHeldBack() {
  pending.clear();
  entered_filter.clear();
  held_values.clear();
  pending_bytes = 0;
}

}  // namespace kova::files
