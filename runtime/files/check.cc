// The consistency check of a record file's data against its keys.
#include "runtime/files/inspect.h"

#include <cstring>

#include "runtime/files/file_state.h"

namespace kova {

using namespace files;

namespace {

// Reads every slot, then walks every tree, noting each disagreement (the
// first 50 in the report).
class FileChecker {
 public:
  // state_ takes its size from n_, and members are initialised in the order they are declared, so
  // n_ must stay declared before it.
  explicit FileChecker(FileState& f) : f_(f), n_(f.slot_count), state_(n_, kUnread) {}
  Status ReadSlots();
  Status CheckTree(int t);
  Status Result(std::string* report);

 private:
  enum SlotKind : uint8_t { kUnread, kLiveSlot, kFreeSlot, kDamagedSlot };
  void Note(const std::string& line) {
    // Problems past the fiftieth are still counted, because Result takes its verdict and its
    // "more" line from the count.
    if (++problems_ <= 50) report_ += line + "\n";
  }
  std::string TreeName(int t) const {
    return t < int(f_.plans.size()) ? std::string(f_.decl.keys[t].name) : "free slots";
  }
  // How many entries tree t should hold.
  Status Expected(int t, uint64_t* expected);
  // Checks one entry of a key against the record it names.
  Status CheckKeyEntry(int t, uint32_t slot, const std::vector<uint8_t>& entry, const std::vector<uint8_t>& prev);

  FileState& f_;
  const uint64_t n_;
  std::vector<uint8_t> state_;  // SlotKind per slot
  uint64_t live_ = 0, freed_ = 0, problems_ = 0;
  std::string report_;
  std::vector<uint8_t> rec_;
  KeyEntries mine_;
};

// Fills state_, live_ and freed_, which CheckTree relies on, so it must run first. A free or
// damaged slot is recorded and the loop goes on; another failure ends the check.
Status FileChecker::ReadSlots() {
  for (uint64_t slot = 0; slot < n_; ++slot) {
    Status s = f_.ReadSlot(slot, rec_, nullptr);
    if (s.ok()) {
      state_[slot] = kLiveSlot;
      ++live_;
    } else if (s.code() == kNoRecord) {
      state_[slot] = kFreeSlot;
      ++freed_;
    } else if (s.code() == kDamaged) {
      state_[slot] = kDamagedSlot;
      Note(s.text());
    } else {
      return s;
    }
  }
  // Damaged slots are not in live_: if the key file counts 10 records and one of those is damaged,
  // this notes 9 held, on top of the note for the damage.
  if (live_ != f_.live_count)
    Note("the key file counts " + std::to_string(f_.live_count) + " records, the data file holds " +
         std::to_string(live_));
  return Status::OK();
}

Status FileChecker::Expected(int t, uint64_t* expected) {
  *expected = 0;
  if (t == f_.free_tree) {
    *expected = f_.decl.has(kFileReclaim) ? freed_ : 0;
    return Status::OK();
  }
  // Counted from the records, not the tree, so that missing entries show. A record may have no
  // entry in a key, hence the test of mine_.in. The live records are read again for each key.
  for (uint64_t slot = 0; slot < n_; ++slot) {
    if (state_[slot] != kLiveSlot) continue;
    Status s = f_.ReadSlot(slot, rec_, nullptr);
    if (!s.ok()) return s;
    f_.Entries(rec_, uint32_t(slot), mine_);
    if (mine_.in[t]) ++*expected;
  }
  return Status::OK();
}

Status FileChecker::CheckKeyEntry(int t, uint32_t slot, const std::vector<uint8_t>& entry,
                                  const std::vector<uint8_t>& prev) {
  Status s = f_.ReadSlot(slot, rec_, nullptr);
  if (!s.ok()) return s;
  f_.Entries(rec_, slot, mine_);
  if (!mine_.in[t] || mine_.value[t] != entry)
    Note(TreeName(t) + ": the entry for record " + std::to_string(slot) + " disagrees with it");
  // Compares the value without the slot number that follows it: with a length of 8, entries for
  // slots 3 and 7 sharing their first 8 bytes are in order, yet break uniqueness.
  if (f_.plans[t].unique && !prev.empty() && std::memcmp(prev.data(), entry.data(), f_.plans[t].length) == 0)
    Note(TreeName(t) + ": a unique key holds a value twice");
  return s;
}

// A failure during the walk is noted and OK returned, so the trees after this one are still
// checked. A failure in Expected goes back to the caller and ends the check.
Status FileChecker::CheckTree(int t) {
  const bool is_key = t < int(f_.plans.size());
  const std::string name = TreeName(t);
  const size_t es = f_.entry_sizes[t];
  std::vector<uint8_t> cur(es), prev;
  uint64_t entries = 0, expected = 0;
  Status s = Expected(t, &expected);
  if (!s.ok()) return s;
  TreePos pos;
  s = f_.trees->First(t, &pos);
  while (s.ok() && pos.valid) {
    if (!(s = f_.trees->Read(t, pos, cur.data())).ok()) break;
    ++entries;
    if (!prev.empty() && std::memcmp(prev.data(), cur.data(), es) >= 0) Note(name + ": entries out of order");
    const uint32_t slot = is_key ? GetBE32(cur.data() + f_.plans[t].length) : GetBE32(cur.data());
    // This test comes before those that index state_ by slot, which has n_ elements.
    if (slot >= n_) {
      Note(name + ": an entry names record " + std::to_string(slot) + " beyond the file");
    } else if (t == f_.free_tree) {
      if (state_[slot] != kFreeSlot) Note("free slots: record " + std::to_string(slot) + " is not free");
    } else if (state_[slot] != kLiveSlot) {
      Note(name + ": an entry names record " + std::to_string(slot) + ", which is not live");
    } else if (!(s = CheckKeyEntry(t, slot, cur, prev)).ok()) {
      break;
    }
    prev = cur;
    s = f_.trees->Step(t, &pos, 1);
  }
  // The counts are compared only after a complete walk, as one broken off would have counted too
  // few entries.
  if (!s.ok()) Note(name + ": " + s.text());
  else if (entries != expected)
    Note(name + ": " + std::to_string(entries) + " entries, " + std::to_string(expected) + " expected");
  return Status::OK();
}

Status FileChecker::Result(std::string* report) {
  // With 53 problems the report holds 50 lines, then "... 3 more".
  if (problems_ > 50) report_ += "... " + std::to_string(problems_ - 50) + " more\n";
  if (report) *report = report_;
  if (problems_)
    return Status(kDamaged, std::string(f_.decl.file_name) + ": " + std::to_string(problems_) + " disagreement(s)");
  return Status::OK();
}

}  // namespace

// The report is written only by Result, so when opening or reading fails first, the caller's
// string keeps what it held.
Status CheckFile(const FileDecl& decl, const std::filesystem::path& dir, const OpenOptions& opts,
                 std::string* report) {
  DataFile df(decl, dir);
  OpenOptions o = opts;
  o.read_only = true;
  o.batch = false;
  Status s = df.Open(o);
  if (!s.ok()) return s;
  FileState& f = *df.impl_;
  FileState::Lock lock(&f, false);
  FileChecker checker(f);
  if (!(s = checker.ReadSlots()).ok()) return s;
  for (int t = 0; t < f.tree_count; ++t)
    if (!(s = checker.CheckTree(t)).ok()) return s;
  return checker.Result(report);
}

}  // namespace kova
