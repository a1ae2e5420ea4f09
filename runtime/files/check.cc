// The consistency check of a record file's data against its keys.
#include "runtime/files/inspect.h"

#include <cstring>

#include "runtime/files/file_state.h"

namespace kova {

using namespace files;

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
  std::string rep;
  uint64_t problems = 0;
  auto note = [&](const std::string& line) {
    ++problems;
    if (problems <= 50) rep += line + "\n";
  };
  const uint64_t n = f.slot_count;
  std::vector<uint8_t> state(n, 0);  // 1 live, 2 free, 3 damaged
  std::vector<uint8_t> rec;
  uint64_t live = 0, freed = 0;
  for (uint64_t slot = 0; slot < n; ++slot) {
    s = f.ReadSlot(slot, rec, nullptr);
    if (s.ok()) { state[slot] = 1; ++live; }
    else if (s.code() == kNoRecord) { state[slot] = 2; ++freed; }
    else if (s.code() == kDamaged) { state[slot] = 3; note(s.text()); }
    else return s;
  }
  if (live != f.live_count)
    note("the key file counts " + std::to_string(f.live_count) + " records, the data file holds " + std::to_string(live));
  std::vector<std::vector<uint8_t>> e;
  std::vector<char> in;
  for (int t = 0; t < f.tree_count; ++t) {
    const bool is_key = t < int(f.plans.size());
    const std::string tname = is_key ? std::string(decl.keys[t].name) : t == f.free_tree ? "free slots" : "record checks";
    const size_t es = f.entry_sizes[t];
    std::vector<uint8_t> cur(es), prev;
    uint64_t entries = 0, expected = 0;
    if (is_key) {
      for (uint64_t slot = 0; slot < n; ++slot) {
        if (state[slot] != 1) continue;
        if (!(s = f.ReadSlot(slot, rec, nullptr)).ok()) return s;
        f.Entries(rec, uint32_t(slot), e, in);
        if (in[t]) ++expected;
      }
    } else if (t == f.free_tree) {
      expected = decl.has(kFileReclaim) ? freed : 0;
    } else {
      expected = live;
    }
    TreePos pos;
    s = f.trees->First(t, &pos);
    while (s.ok() && pos.valid) {
      if (!(s = f.trees->Read(t, pos, cur.data())).ok()) break;
      ++entries;
      if (!prev.empty() && std::memcmp(prev.data(), cur.data(), es) >= 0) note(tname + ": entries out of order");
      uint32_t slot = is_key ? GetBE32(cur.data() + f.plans[t].length) : GetBE32(cur.data());
      if (slot >= n) {
        note(tname + ": an entry names record " + std::to_string(slot) + " beyond the file");
      } else if (t == f.free_tree) {
        if (state[slot] != 2) note("free slots: record " + std::to_string(slot) + " is not free");
      } else if (state[slot] != 1) {
        note(tname + ": an entry names record " + std::to_string(slot) + ", which is not live");
      } else if (is_key) {
        if (!(s = f.ReadSlot(slot, rec, nullptr)).ok()) break;
        f.Entries(rec, slot, e, in);
        if (!in[t] || e[t] != cur) note(tname + ": the entry for record " + std::to_string(slot) + " disagrees with it");
        if (f.plans[t].unique && !prev.empty() && std::memcmp(prev.data(), cur.data(), f.plans[t].length) == 0)
          note(tname + ": a unique key holds a value twice");
      }
      prev = cur;
      s = f.trees->Step(t, &pos, 1);
    }
    if (!s.ok()) {
      note(tname + ": " + s.text());
      continue;
    }
    if (entries != expected)
      note(tname + ": " + std::to_string(entries) + " entries, " + std::to_string(expected) + " expected");
  }
  if (problems > 50) rep += "... " + std::to_string(problems - 50) + " more\n";
  if (report) *report = rep;
  if (problems) return Status(kDamaged, std::string(decl.file_name) + ": " + std::to_string(problems) + " disagreement(s)");
  return Status::OK();
}

}  // namespace kova
