// The record-file open and read path on hostile files. The first byte picks
// a small good file (plain, with a memo, with a duplicate key, the
// enciphered control file; each as closed, and as left by a change cut short
// with its journal) and which of its files the rest of the input replaces:
// the data, key, memo or record check file, or the journal. The others are
// the good file's. Whatever the bytes, opening, rebuilding the keys, reading
// through every key, getting by key and checking must end in an error code
// or good data: a record handed out that was never written (or no longer
// is) aborts.
//
// A mutation seldom mends a journal's checksum, so with bit 3 of the first
// byte set the input is sealed as a journal first (its size and checksum
// made to hold), and the entries it holds reach the recovery. A journal
// that holds (its magic, size and checksum, and this file's id) is one the
// engine trusts: it may write any bytes, so only a clear error or good
// reading is asked of it, not the records it leaves. That goes for one the
// fuzzer mended itself too (it puts the value a comparison wanted into a
// later input); a journal the engine drops must leave good reading.
//
// The files are kept in memory (a MemIo, the default Io of the run), so an
// input costs no disk writes or syncs; the fuzzing build derives the owner
// password's keys at almost no cost.
//
// With KOVA_FUZZ_SEED_DIR set, the good files are written there first as
// seeds, so the corpus always matches the current file format.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/files/crc32c.h"
#include "runtime/files/format.h"
#include "runtime/files/journal_format.h"
#include "runtime/files/mem_io.h"
#include "runtime/files/power_loss_io.h"
#include "tests/stress/stress_support.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  const stress::Kind* kind;
  stress::Model good;
  // name, bytes; the data first, the journal last (empty when the file was
  // closed).
  std::vector<std::pair<std::string, std::string>> files;
  int memo = -1;  // which of them is the memo file
};

std::vector<Fixture>* fixtures;
kova::files::MemIo* memory;
const fs::path work = "/fuzz";

void Must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_recfile: cannot build the good files: %s\n", what);
    std::abort();
  }
}

// The files of `decl` in `dir` of `io` (data, keys, memo, checks, journal).
std::vector<std::pair<std::string, std::string>> FilesOf(const kova::FileDecl& decl, const fs::path& dir,
                                                          const kova::files::MemIo& io) {
  const kova::DataFile::Paths p = kova::DataFile::FileNames(decl, dir);
  std::vector<std::pair<std::string, std::string>> out;
  for (const fs::path& q : {p.data, p.keys, p.memo, p.tags})
    if (auto bytes = io.Read(q)) out.emplace_back(q.filename().string(), *bytes);
  out.emplace_back(p.journal.filename().string(), io.Read(p.journal).value_or(""));
  return out;
}

int MemoOf(const kova::FileDecl& decl, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string name = kova::DataFile::FileNames(decl, work).memo.filename().string();
  for (size_t j = 0; j < files.size(); ++j)
    if (decl.memo && files[j].first == name) return int(j);
  return -1;
}

void Install(kova::files::MemIo& io, const fs::path& dir, const Fixture& f) {
  for (const auto& [name, bytes] : f.files)
    if (!bytes.empty()) io.Write(dir / name, bytes);
}

// The closed file as a change of its first record left it when it was cut
// short at the latest write that still leaves the records as they were, with
// its journal or without it (the journal written, nothing overwritten yet).
Fixture CutShort(const Fixture& closed) {
  const stress::Kind& k = *closed.kind;
  const int id = closed.good.begin()->first;
  Fixture best;
  for (uint64_t n = 1; n < 40; ++n) {
    kova::files::PowerLossIo io;
    const fs::path dir = "/cut";
    Install(io, dir, closed);
    {
      kova::OpenOptions o = stress::Options(k);
      o.io = &io;
      kova::DataFile f(*k.decl, dir);
      Must(f.Open(o).ok(), "open to cut a change short");
      stress::SetIdentity(k, f, id, closed.good.begin()->second.version);
      Must(f.Get(f.KeyIndex(k.identity_key)).ok(), "get to cut a change short");
      stress::ToBuffer(f, stress::Make(k, id, 999999));
      io.CutPowerAfter(n);
      if (f.Put().ok()) break;  // the whole change needs fewer writes
    }
    Fixture cut{&k, closed.good, FilesOf(*k.decl, dir, io)};
    cut.memo = MemoOf(*k.decl, cut.files);
    if (cut.files.back().second.size() <= kova::files::JournalHeader::kEncodedLength) continue;
    // The old records with the journal and without it: nothing was yet
    // overwritten in place, so a journal that fails its check undoes nothing.
    bool before = true;
    for (bool with_journal : {true, false}) {
      Fixture probe = cut;
      if (!with_journal) probe.files.back().second.clear();
      memory->Clear();
      Install(*memory, work, probe);
      stress::Outcome o = stress::Exercise(k, work, probe.good);
      before = before && o.open_code == 0 && o.wrong.empty();
    }
    if (before) best = std::move(cut);
  }
  Must(best.kind != nullptr, "no write of a change leaves a journal and the old records");
  return best;
}

void Seal(std::string& bytes) {
  using kova::files::JournalHeader;
  if (bytes.size() < JournalHeader::kEncodedLength) return;
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  JournalHeader h;
  h.DecodeFrom(b);
  h.size = bytes.size();
  h.EncodeTo(b);
  JournalHeader::Seal({b, bytes.size()});
}

// Whether a plain file's data and memo bytes hold `c` whole: a live slot
// whose frame's checksum holds, with (for a file with memos) a live memo
// slot of the same number whose checksum holds. Nothing binds a plain data
// file's slots to the memo file's versions (a data file of an earlier moment
// beside today's memo file reads as good), and the checksum is no secret the
// fuzzer cannot put in: such a record is one the files hold, not a wrong
// one, even when the good file never held it. An enciphered file's check
// tags bind them: there, no such record is taken.
bool Holds(const stress::Kind& k, const std::string& data, const std::string* memo, const stress::Content& c) {
  using namespace kova::files;
  const kova::FileDecl& d = *k.decl;
  Header h;
  if (k.owner || data.size() < kHeaderSize || c.bytes.size() != d.record_size ||
      !DecodeHeader(reinterpret_cast<const uint8_t*>(data.data()), h).ok() || h.record_size != d.record_size)
    return false;
  auto live = [](const std::string& file, size_t at, uint32_t slot, const uint8_t* want, size_t n) {
    if (at + kFrameSize + n > file.size()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + at;
    uint8_t pre[5];
    Put32(pre, slot);
    pre[4] = kSlotLive;
    return p[0] == kSlotLive && std::memcmp(p + kFrameSize, want, n) == 0 &&
           Get32(p + 1) == Crc32c(Crc32c(0, pre, 5), p + kFrameSize, n);
  };
  const size_t ms = d.memo ? d.memo->size : 0;
  if (ms && (!memo || c.memo.size() != ms)) return false;
  for (uint64_t slot = 0; h.SlotsStart() + slot * h.SlotSize() < data.size(); ++slot)
    if (live(data, h.SlotsStart() + slot * h.SlotSize(), uint32_t(slot), c.bytes.data(), c.bytes.size()) &&
        (!ms || live(*memo, kMemoHeaderSize + slot * (kFrameSize + ms), uint32_t(slot),
                     reinterpret_cast<const uint8_t*>(c.memo.data()), ms)))
      return true;
  return false;
}

// Whether the engine takes `journal` for the journal of the data file
// `data`: whole, with its checksum, and of that file's id.
bool Trusted(const std::string& journal, const std::string& data) {
  using kova::files::JournalHeader;
  const auto* b = reinterpret_cast<const uint8_t*>(journal.data());
  if (!JournalHeader::Intact({b, journal.size()})) return false;
  JournalHeader h;
  h.DecodeFrom(b);
  kova::files::Header d;
  return data.size() >= kova::files::kHeaderSize &&
         kova::files::DecodeHeader(reinterpret_cast<const uint8_t*>(data.data()), d).ok() && d.file_id == h.file_id;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory = new kova::files::MemIo();
  kova::files::SetDefaultIo(memory);
  fixtures = new std::vector<Fixture>();
  for (const char* name : {"members", "appointments", "visits", "control"}) {
    Fixture f;
    f.kind = stress::FindKind(name);
    const fs::path dir = fs::path("/good") / name;
    // Ten records: a free slot among them and one at the end, changed
    // records, a member left out of the name key and two out of the
    // envelope key; an input's cost grows with every record read.
    stress::BuildFixture(*f.kind, dir, 10, &f.good);
    f.files = FilesOf(*f.kind->decl, dir, *memory);
    f.memo = MemoOf(*f.kind->decl, f.files);
    fixtures->push_back(f);
    fixtures->push_back(CutShort(f));
  }
  if (const char* seeds = std::getenv("KOVA_FUZZ_SEED_DIR")) {
    for (size_t k = 0; k < fixtures->size(); ++k)
      for (size_t j = 0; j < (*fixtures)[k].files.size(); ++j) {
        const std::string& bytes = (*fixtures)[k].files[j].second;
        if (bytes.empty()) continue;
        const bool journal = j + 1 == (*fixtures)[k].files.size();
        std::string seed(1, static_cast<char>(k << 4 | (journal ? 8 : 0) | j));
        seed += bytes;
        std::ofstream(fs::path(seeds) / ("good-" + std::to_string(k) + "-" + std::to_string(j)), std::ios::binary)
            << seed;
      }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Fixture& f = (*fixtures)[(data[0] >> 4) % fixtures->size()];
  const size_t victim = (data[0] & 7) % f.files.size();
  const bool journal = victim + 1 == f.files.size(), sealed = journal && (data[0] & 8);
  bool trusted = false;
  memory->Clear();
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (sealed) Seal(input);
  if (journal) trusted = Trusted(input, f.files.front().second);
  for (size_t j = 0; j < f.files.size(); ++j) {
    const std::string& bytes = j == victim ? input : f.files[j].second;
    if (!bytes.empty() || j == victim) memory->Write(work / f.files[j].first, bytes);
  }
  const std::string* memo = f.memo < 0 ? nullptr : size_t(f.memo) == victim ? &input : &f.files[size_t(f.memo)].second;
  const std::string& bytes = victim == 0 ? input : f.files[0].second;
  stress::Outcome o = stress::Exercise(*f.kind, work, f.good,
                                       [&](const stress::Content& c) { return Holds(*f.kind, bytes, memo, c); });
  if (!o.wrong.empty() && !trusted) {
    std::fprintf(stderr, "wrong record from a damaged %s file: %s\n", f.kind->name, o.wrong.c_str());
    std::abort();
  }
  return 0;
}
