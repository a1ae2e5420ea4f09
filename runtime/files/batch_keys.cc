// Batch mode and create: an addition's entries in the keys that allow
// duplicates are held back and put into their trees together, sorted, so
// that each leaf is visited once for all its new entries instead of a
// random leaf for every entry. Unique keys are still searched and entered
// at each addition (a duplicate must be refused there). The held entries go
// into the trees at close, before anything reads or changes a tree that has
// some, and whenever they reach the page cache's budget. Nothing of this is
// on disk: the key file is marked unclean from a batch open to its close.
#include <algorithm>

#include "runtime/files/file_state.h"
#include "runtime/files/merger.h"

namespace kova::files {

namespace {
size_t HeldBackLimit(const OpenOptions& o) { return std::max<size_t>(o.cache_bytes, size_t{256} << 10); }
}  // namespace

Status FileState::HoldBack(int t, const uint8_t* entry) {
  if (pending.empty()) {
    // Room for each tree's share of the budget, so that none grows by copying.
    pending.resize(size_t(tree_count));
    size_t per_record = 0;
    for (const KeyPlan& p : plans)
      if (!p.unique) per_record += p.EntrySize();
    for (size_t k = 0; k < plans.size(); ++k)
      if (!plans[k].unique) pending[k].reserve(HeldBackLimit(opts) / per_record * entry_sizes[k]);
  }
  std::vector<uint8_t>& entries = pending[size_t(t)];
  entries.insert(entries.end(), entry, entry + entry_sizes[size_t(t)]);
  pending_bytes += entry_sizes[size_t(t)];
  return pending_bytes >= HeldBackLimit(opts) ? EnterHeldBack() : Status::OK();
}

Status FileState::EnterHeldBack(int t) {
  if (pending_bytes == 0 || (t >= 0 && (size_t(t) >= pending.size() || pending[size_t(t)].empty())))
    return Status::OK();
  ++tree_version;
  Status s;
  for (size_t k = 0; k < pending.size() && s.ok(); ++k) {
    std::vector<uint8_t>& entries = pending[k];
    if (entries.empty()) continue;
    SortEntries(entries, entry_sizes[k]);
    s = trees->InsertSorted(int(k), entries.data(), entries.size() / entry_sizes[k]);
    entries.clear();
  }
  pending_bytes = 0;
  return s.ok() ? s : Break(s);
}

void FileState::DropHeldBack() {
  pending.clear();
  pending_bytes = 0;
}

}  // namespace kova::files
