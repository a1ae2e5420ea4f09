#include "bench/kova_side.h"

#include <cstring>
#include <filesystem>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"

namespace bench {
namespace {

using kova::DataFile;
using kova::FieldDecl;
using kova::OpenOptions;
using kova::Status;

const kova::FileDecl& Decl() { return kova::dictionary::kMbr; }

// The member's fields in record order, found once by name: filling the
// buffer then costs what binding parameters costs on the other side.
struct Layout {
  std::vector<const FieldDecl*> f;
  Layout() {
    for (const FieldDecl& d : Decl().fields) f.push_back(&d);
  }
};

void PutText(std::span<uint8_t> rec, const FieldDecl& f, const std::string& t) {
  size_t n = std::min<size_t>(t.size(), f.width);
  std::memcpy(rec.data() + f.offset, t.data(), n);
  std::memset(rec.data() + f.offset + n, ' ', f.width - n);
}

template <typename T>
void PutLe(std::span<uint8_t> rec, const FieldDecl& f, T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  for (size_t i = 0; i < sizeof(T); ++i) rec[f.offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutReal(std::span<uint8_t> rec, const FieldDecl& f, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutLe(rec, f, u);
}

bool PutDecimal(std::span<uint8_t> rec, const FieldDecl& f, int64_t cents) {
  return kova::PackDecimal(cents, f.digits, rec.subspan(f.offset, f.width)).ok();
}

// Fills the record buffer with member `m`, field by field in record order.
bool Fill(const Layout& l, std::span<uint8_t> rec, const Member& m) {
  size_t i = 0;
  auto next = [&]() -> const FieldDecl& { return *l.f[i++]; };
  PutLe<int32_t>(rec, next(), m.member_no);
  PutLe<int16_t>(rec, next(), m.family_no);
  for (const std::string* t : {&m.last_name, &m.first_name, &m.middle_init, &m.title,
                               &m.marriage_cd, &m.sex_cd, &m.member_cd1, &m.member_cd2,
                               &m.member_cd5, &m.member_cd10, &m.label_cd, &m.label_sort,
                               &m.shutin_cd})
    PutText(rec, next(), *t);
  PutReal(rec, next(), m.visit_date);
  PutLe<uint8_t>(rec, next(), m.visit_route);
  PutReal(rec, next(), m.join_date);
  for (const std::string* t : {&m.relation, &m.employer, &m.workphone, &m.occupation,
                               &m.comments, &m.envelope_no, &m.combine})
    PutText(rec, next(), *t);
  bool ok = PutDecimal(rec, next(), m.pledge_cents);
  for (int64_t c : m.cont_cents) ok = PutDecimal(rec, next(), c) && ok;
  for (int64_t c : m.ly_cents) ok = PutDecimal(rec, next(), c) && ok;
  PutText(rec, next(), m.purge);
  PutLe<int32_t>(rec, next(), m.last_donate);
  PutLe<int32_t>(rec, next(), m.last_attend);
  return ok && i == l.f.size();
}

std::string Padded(const std::string& s, size_t w) {
  std::string t = s.substr(0, w);
  t.resize(w, ' ');
  return t;
}

uint64_t Touch(std::span<const uint8_t> rec) {
  uint64_t sum = 0;
  for (size_t i = 0; i < rec.size(); i += 8) sum += rec[i];
  return sum;
}

int64_t DirSize(const std::string& dir) {
  int64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) total += static_cast<int64_t>(e.file_size());
  return total;
}

bool Check(const Status& s, const char* what, Result* r) {
  if (s.ok()) return true;
  r->Fail(std::string("kova ") + what + ": " + std::to_string(s.code()) + " " + s.text());
  return false;
}

}  // namespace

std::string KovaSettings(int cache_mib) {
  return "kova: key page cache " + std::to_string(cache_mib) +
         " MiB (OpenOptions::cache_bytes), exclusive open; batch mode for the bulk load, default sync "
         "(fdatasync per operation) for the durable adds";
}

void RunKova(const Work& w, const std::string& dir, Result* r) {
  const Layout layout;
  OpenOptions opts;
  opts.cache_bytes = static_cast<size_t>(w.cache_mib) << 20;
  opts.exclusive = true;  // held for the whole run, as locking_mode=EXCLUSIVE on the other side
  const int last_name_at = Decl().fields[static_cast<size_t>(Decl().field_index("MBR:LAST_NAME"))].offset;

  // Batch: all N, synced at close.
  {
    DataFile file(Decl(), dir);
    OpenOptions batch = opts;
    batch.batch = true;
    std::vector<int32_t> order = AddOrder(w.n);
    Stopwatch sw;
    if (!Check(file.Create(batch), "create", r)) return;
    for (int32_t no : order) {
      if (!Fill(layout, file.bytes(), MakeMember(no))) return r->Fail("kova: value does not fit");
      if (!Check(file.Add(), "add", r)) return;
    }
    if (!Check(file.Close(), "close after batch", r)) return;
    r->add_s = sw.Seconds(); r->hwm_kib[0] = PeakKib();
  }

  DataFile file(Decl(), dir);
  if (!Check(file.Open(opts), "open", r)) return;

  // Durable: every add synced before it returns.
  {
    Stopwatch sw;
    for (int32_t i = 1; i <= w.durable; ++i) {
      Fill(layout, file.bytes(), MakeMember(w.n + i));
      if (!Check(file.Add(), "durable add", r)) return;
    }
    r->durable_s = sw.Seconds(); r->hwm_kib[1] = PeakKib();
  }

  // Random gets by member number.
  {
    const int key = file.KeyIndex("MBR:CHMKEY1");
    std::vector<int32_t> nos = GetOrder(w);
    uint64_t sum = 0;
    Stopwatch sw;
    for (int32_t no : nos) {
      auto rec = file.bytes();
      for (int b = 0; b < 4; ++b) rec[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<uint32_t>(no) >> (8 * b));
      if (!Check(file.Get(key), "get", r)) return;
      sum += Touch(file.bytes());
      if (no % 97 == 0 &&
          std::memcmp(file.bytes().data() + last_name_at, Padded(MakeMember(no).last_name, 15).data(), 15) != 0)
        return r->Fail("kova get: wrong record for member " + std::to_string(no));
    }
    r->get_s = sw.Seconds(); r->hwm_kib[2] = PeakKib();
    if (sum == 1) r->Fail("unlikely checksum");
  }

  // Everything in name order: the 27 bytes of last and first name are the
  // key, compared with letters folded.
  {
    if (!Check(file.Set("MBR:CHMKEY2"), "set", r)) return;
    std::string prev, cur;
    uint64_t sum = 0;
    Stopwatch sw;
    Status s;
    while ((s = file.Next()).ok()) {
      auto rec = file.bytes();
      sum += Touch(rec);
      cur.assign(reinterpret_cast<const char*>(rec.data()) + last_name_at, 27);
      if (CompareNoCase(prev, cur) > 0) return r->Fail("kova scan: out of order at " + cur);
      prev.swap(cur);
      ++r->scan_rows;
    }
    r->scan_s = sw.Seconds(); r->hwm_kib[3] = PeakKib();
    if (s.code() != kova::kNoRecord) Check(s, "scan", r);
    if (sum == 1) r->Fail("unlikely checksum");
  }

  {
    Stopwatch sw;
    if (!Check(file.RebuildKeys(opts), "rebuild keys", r)) return;
    r->rebuild_s = sw.Seconds(); r->hwm_kib[4] = PeakKib();
  }
  if (!Check(file.Close(), "close", r)) return;
  r->size_bytes = DirSize(dir);

  std::string report;
  if (!kova::CheckFile(Decl(), dir, opts, &report).ok()) r->Fail("kova check: " + report.substr(0, 150));
}

}  // namespace bench
