/*
 * Makes test records whose bytes follow wholly from an id and a version, then checks data files
 * against a model kept in memory. MakeAnew stores the id and version in fields of the record;
 * Identify reads them back, and Recognise makes that record again and compares it whole. KeyValue
 * and ExpectWrite work out separately what the keys should hold and refuse, which BuildFixture
 * uses to write a file and its model side by side. ReadAll is the strict reader, where a missing
 * record or an error is a failure, while Exercise accepts errors and objects only to wrong
 * records. Made and Scratch keep their caches per thread.
 */
#include "tests/stress/stress_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/files/inspect.h"
#include "runtime/files/io.h"

namespace stress {
namespace dict = kova::dictionary;

namespace {

// A SplitMix64 step. Each operation can be undone, so two different inputs never give the same
// output, and neighbouring inputs differ in bits all over the word.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Pairs stay distinct while versions are below 1000003; beyond that they can meet, as id 1 version
// 1000004 and id 2 version 1 both give 2000007 before mixing.
uint64_t Hash(int id, uint32_t version) {
  return Mix(static_cast<uint64_t>(id) * 1000003u + version);
}

// The same letters in a case chosen by `h`: "sMiTh" and "SMITH" are one key
// value in a case-insensitive key.
std::string CaseVary(std::string_view s, uint64_t h) {
  // Bit i of `h` set means lower case: "Smith" with h = 5 (bits 0 and 2) becomes "sMiTH". Digits
  // pass unchanged, so numbers inside a text survive. The remainder by 60 keeps the shift below
  // the word's width in long texts.
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i)
    if ((h >> (i % 60)) & 1)
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    else
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  return out;
}

constexpr const char* kNames[] = {"Smith", "Brown", "Lee",  "Garcia", "Ng",   "Olsen",
                                  "Kim",   "Baker", "Cruz", "Novak",  "Shaw", "Young"};

// For steps that have to succeed before anything can be tested: a failure here ends the process
// instead of being reported as a result.
void Must(const kova::Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "stress: cannot build the fixture: %d %s\n", s.code(), s.text().c_str());
    std::abort();
  }
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Each line is padded or cut to exactly m.width, so the lines sit at fixed offsets without
// separators. The text ends in 0 to 29 asterisks before padding, so that the used length varies
// too.
std::string MemoText(const kova::MemoDecl& m, int id, uint32_t version, uint64_t h) {
  if (h % 4 == 0) return std::string(m.size, ' ');  // a blank memo now and then
  std::string t;
  for (int line = 0; line < m.lines; ++line) {
    std::string l = "note " + std::to_string(id) + "/" + std::to_string(version) + " line " +
                    std::to_string(line + 1) + " " + std::string(static_cast<size_t>(Mix(h + line) % 30), '*');
    l.resize(m.width, ' ');
    t += l;
  }
  return t;
}

}  // namespace

// The list is built once and lives until the program ends, so pointers and references to its
// elements stay good. Made keys its cache by a kind's address, so pass these elements on rather
// than temporary copies.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"members", &dict::kMbr, "MBR:CHMKEY1", 300},
      {"members_batch", &dict::kMbr, "MBR:CHMKEY1", 300, true},
      {"members_held", &dict::kMbr, "MBR:CHMKEY1", 300, false, false, true},
      {"control", &dict::kCtl, "CTL:CHCKEY1", 255, false, true},
      {"users", &dict::kSec, "SEC:KEY", 300},
      {"appointments", &dict::kApp, "APP:DATE_KEY", 200},
      {"visits", &dict::kVis, "VIS:KEY", 300},
  };
  return kinds;
}

// The name must match exactly; an unknown one gives nullptr, which the caller has to check.
const Kind* FindKind(const std::string& name) {
  for (const Kind& k : Kinds())
    if (name == k.name) return &k;
  return nullptr;
}

kova::OpenOptions Options(const Kind& k) {
  kova::OpenOptions o;
  if (k.owner) o.owner_password = kPassword;
  // BuildFixture and Exercise turn this off again after calling Options, so the batch setting
  // reaches only callers that use the options as they come.
  o.batch = k.batch;
  o.exclusive = k.held;
  o.cache_bytes = size_t{1} << 20;
  return o;
}

namespace {
Content MakeAnew(const Kind& k, int id, uint32_t version);

// Made once for each (kind, id, version): the runs compare every record they
// read with what it was made as. The reference holds until the next call.
const Content& Made(const Kind& k, int id, uint32_t version) {
  // One cache per thread, so no lock is needed, and the references returned belong to the calling
  // thread.
  thread_local std::map<std::tuple<const Kind*, int, uint32_t>, Content> made;
  const auto key = std::make_tuple(&k, id, version);
  if (auto it = made.find(key); it != made.end()) return it->second;
  // Bounds the memory a long run takes. It is emptied before the new entry goes in, so the
  // reference about to be returned stays good, but those from earlier calls do not.
  if (made.size() >= 100000) made.clear();
  return made[key] = MakeAnew(k, id, version);
}

// A record of `d` to decode bytes read back in, one for each declaration
// and reused: making one anew (all its fields blanked) for every record read
// would cost more than the read.
kova::Record& Scratch(const kova::FileDecl& d) {
  // The record returned is shared by all calls in this thread for the same declaration and still
  // holds the previous bytes; the caller must overwrite it whole before reading a field.
  thread_local std::map<const kova::FileDecl*, kova::Record> scratch;
  auto it = scratch.find(&d);
  if (it == scratch.end()) it = scratch.emplace(&d, kova::Record(d)).first;
  return it->second;
}
}  // namespace

Content Make(const Kind& k, int id, uint32_t version) { return Made(k, id, version); }

namespace {
// The result must depend on nothing but the arguments, or Recognise would reject good records.
// Each branch stores the id and version where Identify looks for them, so the two functions have
// to change together. The other fields take various bits of the hash.
Content MakeAnew(const Kind& k, int id, uint32_t version) {
  kova::Record r(*k.decl);
  const uint64_t h = Hash(id, version);
  Content c;
  const std::string prefix(k.decl->prefix);
  if (prefix == "MBR") {
    Must(r.SetNumber("MBR:MEMBER_NO", id));
    // Many share one family; some numbers below zero, which order before 0.
    Must(r.SetNumber("MBR:FAMILY_NO", static_cast<int64_t>(h % 7) - 3));
    if (h % 8 != 0) {  // one in eight has no name: left out of CHMKEY2
      Must(r.SetText("MBR:LAST_NAME", CaseVary(kNames[(h >> 8) % 12], h >> 3)));
      Must(r.SetText("MBR:FIRST_NAME", CaseVary(kNames[(h >> 12) % 12], h >> 5)));
    }
    if ((h >> 16) % 5 != 0)  // one in five has no envelope: left out of CHMKEY3
      Must(r.SetText("MBR:ENVELOPE_NO", CaseVary("e" + std::to_string((h >> 20) % 50), h >> 7)));
    Must(r.SetText("MBR:COMMENTS", "member " + std::to_string(id) + " version " + std::to_string(version)));
    Must(r.SetDecimal("MBR:PLEDGE_AMT", std::to_string((h >> 24) % 99999) + ".25"));
    Must(r.SetNumber("MBR:LAST_ATTEND", version));
  } else if (prefix == "CTL") {
    Must(r.SetNumber("CTL:CHURCH_NO", id));
    Must(r.SetText("CTL:NAME", "Church of " + std::string(kNames[h % 12]) + " " + std::to_string(h % 1000)));
    Must(r.SetText("CTL:NOTICE", "notice " + std::to_string(version)));
    Must(r.SetNumber("CTL:COUNTER", static_cast<int64_t>(h % 30000)));
    Must(r.SetNumber("CTL:CURRENT_YEAR", version));
  } else if (prefix == "SEC") {
    // For id 12 this is "USER12" in mixed case. Only the letters vary, so Identify can skip four
    // characters and read 12.
    Must(r.SetText("SEC:LAST_NAME", CaseVary("USER" + std::to_string(id), h)));
    Must(r.SetText("SEC:FIRST_NAME", "v" + std::to_string(version)));
    Must(r.SetText("SEC:USERINITS", "U" + std::to_string(id % 100)));
    // Few passwords for many users, in any case: the second unique key refuses.
    Must(r.SetText("SEC:PASSWORD", CaseVary("PW" + std::to_string((h >> 8) % 400), h >> 20)));
    Must(r.SetText("SEC:MEMBERSHIP", (h >> 30) & 1 ? "Y" : "N"));
  } else if (prefix == "APP") {
    Must(r.SetNumber("APP:DATE", 20000000 + id));
    // Slot i is filled when bit i of the hash is set, and otherwise left as the new record had it.
    // Slot 18 is kept out of the loop because it carries the version.
    for (int i = 1; i <= 17; ++i)
      if ((h >> i) & 1) Must(r.SetText("APP:APPOINTMENT", "slot " + std::to_string(i) + " " + std::to_string(h % 997), i));
    Must(r.SetText("APP:APPOINTMENT", "v" + std::to_string(version), 18));
    Must(r.SetNumber("APP:AM", static_cast<int64_t>(h % 2)));
    Must(r.SetNumber("APP:PM", static_cast<int64_t>((h >> 1) % 2)));
  } else if (prefix == "VIS") {
    Must(r.SetNumber("VIS:MBR_MEMBER", id));
    Must(r.SetNumber("VIS:VISIT_DATE", version));
  } else {
    std::abort();
  }
  c.bytes.assign(r.bytes().begin(), r.bytes().end());
  if (k.decl->memo) c.memo = MemoText(*k.decl->memo, id, version, h);
  return c;
}
}  // namespace

// Looks only at the fields that carry the id and version; damage elsewhere in the record goes
// unnoticed here and is found by Recognise.
std::optional<std::pair<int, uint32_t>> Identify(const Kind& k, const Content& c) {
  // An equal size also ensures that the copy below replaces all of the scratch record, leaving
  // nothing of the one decoded before.
  if (c.bytes.size() != k.decl->record_size) return std::nullopt;
  kova::Record& r = Scratch(*k.decl);
  std::memcpy(r.bytes().data(), c.bytes.data(), c.bytes.size());
  const std::string prefix(k.decl->prefix);
  int64_t id = 0, version = 0;
  if (prefix == "MBR") {
    id = r.Number("MBR:MEMBER_NO");
    version = r.Number("MBR:LAST_ATTEND");
  } else if (prefix == "CTL") {
    id = r.Number("CTL:CHURCH_NO");
    version = r.Number("CTL:CURRENT_YEAR");
  } else if (prefix == "SEC") {
    std::string last = Trim(r.Text("SEC:LAST_NAME")), first = Trim(r.Text("SEC:FIRST_NAME"));
    // The shortest valid texts are "USER" with one digit and "v" with one digit; anything shorter
    // would leave no number to read after the skipped letters.
    if (last.size() < 5 || first.size() < 2) return std::nullopt;
    id = std::atol(last.c_str() + 4);
    version = std::atol(first.c_str() + 1);
  } else if (prefix == "APP") {
    id = r.Number("APP:DATE") - 20000000;
    std::string v = Trim(r.Text("APP:APPOINTMENT", 18));
    if (v.size() < 2) return std::nullopt;
    version = std::atol(v.c_str() + 1);
  } else if (prefix == "VIS") {
    id = r.Number("VIS:MBR_MEMBER");
    version = r.Number("VIS:VISIT_DATE");
  }
  // Text without a number reads as 0 and is refused here, as is a prefix no branch knows. The
  // casts below lose nothing once these ranges hold.
  if (id < 1 || id > k.max_id || version < 1 || version > UINT32_MAX) return std::nullopt;
  return std::make_pair(static_cast<int>(id), static_cast<uint32_t>(version));
}

Content InBuffer(kova::DataFile& f) {
  Content c;
  InBuffer(f, &c);
  return c;
}

void InBuffer(kova::DataFile& f, Content* c) {
  c->bytes.assign(f.bytes().begin(), f.bytes().end());
  auto memo = f.memo();
  c->memo.assign(memo.begin(), memo.end());
}

// Copies no more than the shorter of the two sizes. Whatever the buffer held beyond that stays, so
// a record of another size does not fill it.
void ToBuffer(kova::DataFile& f, const Content& c) {
  std::memcpy(f.bytes().data(), c.bytes.data(), std::min(c.bytes.size(), f.bytes().size()));
  auto memo = f.memo();
  if (!memo.empty() && !c.memo.empty())
    std::memcpy(memo.data(), c.memo.data(), std::min(c.memo.size(), memo.size()));
}

// Copies the whole made record, not just its key fields, and leaves the memo alone. The file must
// be of `k`'s declaration, since the length is not checked against the buffer.
void SetIdentity(const Kind& k, kova::DataFile& file, int id, uint32_t version) {
  const Content& c = Made(k, id, version);
  std::memcpy(file.bytes().data(), c.bytes.data(), c.bytes.size());
}

// The values are meant for comparing as std::string, which orders bytes as unsigned. `bytes` must
// be a whole record of `d`, because fields are read at their declared offsets.
std::optional<std::string> KeyValue(const kova::FileDecl& d, size_t key,
                                    const std::vector<uint8_t>& bytes) {
  const kova::KeyDecl& kd = d.keys[key];
  std::string v;
  bool blank = true;
  for (std::string_view comp : kd.components) {
    // Components fill the array from the front, so the first empty one ends the key.
    if (comp.empty()) break;
    const kova::FieldDecl& f = d.fields[static_cast<size_t>(d.field_index(comp))];
    const uint8_t* p = bytes.data() + f.offset;
    switch (f.type) {
      case kova::FieldType::kByte:
        blank = blank && p[0] == 0;
        v.push_back(static_cast<char>(p[0]));
        break;
      case kova::FieldType::kShort:
      case kova::FieldType::kLong:
        // A number is blank when it is zero. The stored form has its low byte first: in two bytes,
        // -2 is FE FF and becomes 7F FE, while 1 is 01 00 and becomes 80 01, so -2 sorts first.
        for (size_t i = 0; i < f.width; ++i) blank = blank && p[i] == 0;
        // Big-endian with the sign bit flipped: byte order is numeric order.
        for (size_t i = f.width; i-- > 0;)
          v.push_back(static_cast<char>(i + 1 == f.width ? p[i] ^ 0x80 : p[i]));
        break;
      default:
        for (size_t i = 0; i < f.width; ++i) {
          blank = blank && p[i] == ' ';
          char ch = static_cast<char>(p[i]);
          if (kd.attrs & kova::kKeyNoCase)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          v.push_back(ch);
        }
    }
  }
  // One component that is not blank is enough to keep the record in the key. Without the exclude
  // attribute, a blank value is an ordinary one and can be a duplicate.
  if (blank && (kd.attrs & kova::kKeyExcludeBlank)) return std::nullopt;
  return v;
}

// Compares with every record of the model for each unique key, so the time grows with the model's
// size. A record that a key leaves out cannot clash in that key.
int ExpectWrite(const Kind& k, const Model& m, int id, const Content& c) {
  for (size_t key = 0; key < k.decl->keys.size(); ++key) {
    if (!(k.decl->keys[key].attrs & kova::kKeyUnique)) continue;
    std::optional<std::string> v = KeyValue(*k.decl, key, c.bytes);
    if (!v) continue;
    // The record's own old version is passed over, so a change that keeps its key value is not
    // taken for a duplicate.
    for (const auto& [other, e] : m)
      if (other != id && KeyValue(*k.decl, key, e.content.bytes) == v) return kova::kDuplicate;
  }
  return kova::kOk;
}

// Takes the model by value, so the caller's copy stays as the state before the write and can be
// compared with the result.
Model AfterWrite(const Kind& k, Model m, int id, uint32_t v) {
  Content c = Make(k, id, v);
  if (ExpectWrite(k, m, id, c) == kova::kOk) m[id] = Entry{v, c};
  return m;
}

namespace {

// Names the record in the buffer and checks it is one this run wrote.
bool Recognise(const Kind& k, const Content& c, std::pair<int, uint32_t>* who, std::string* why) {
  // `who` is set only on success and `why` only on failure.
  auto idv = Identify(k, c);
  if (!idv) {
    *why = "a record that was never written";
    return false;
  }
  if (Made(k, idv->first, idv->second) != c) {
    *why = "record " + std::to_string(idv->first) + " version " + std::to_string(idv->second) +
           " read back with other bytes than were written";
    return false;
  }
  *who = *idv;
  return true;
}

}  // namespace

// Moves the file's position and overwrites its buffer. The first pass builds the content from the
// identity key; the second walks each key, the identity key included, and measures it against that
// content.
std::optional<Model> ReadAll(const Kind& k, kova::DataFile& file, std::string* why) {
  Model found;
  const kova::FileDecl& d = *k.decl;
  int ident = file.KeyIndex(k.identity_key);
  if (kova::Status s = file.Set(ident); !s.ok()) {
    *why = "set " + std::string(k.identity_key) + ": " + s.text();
    return std::nullopt;
  }
  kova::Status s;
  while ((s = file.Next()).ok()) {
    Content c = InBuffer(file);
    std::pair<int, uint32_t> who;
    if (!Recognise(k, c, &who, why)) return std::nullopt;
    if (found.count(who.first)) {
      *why = "record " + std::to_string(who.first) + " found twice in " + k.identity_key;
      return std::nullopt;
    }
    found[who.first] = Entry{who.second, std::move(c)};
    if (found.size() > static_cast<size_t>(k.max_id)) {
      *why = "more records than ids";
      return std::nullopt;
    }
  }
  // The loop above ends on any code but ok; only kNoRecord means the end of the key was reached,
  // and anything else is a failed read.
  if (s.code() != kova::kNoRecord) {
    *why = "reading " + std::string(k.identity_key) + ": " + std::to_string(s.code()) + " " + s.text();
    return std::nullopt;
  }
  // The file's own record count must agree as well, which shows a record that is stored but
  // missing from the identity key.
  if (file.Records() != found.size()) {
    *why = "the file counts " + std::to_string(file.Records()) + " records, " + k.identity_key +
           " holds " + std::to_string(found.size());
    return std::nullopt;
  }
  // Every key holds exactly the records it should, in its order.
  for (size_t key = 0; key < d.keys.size(); ++key) {
    // Lists of values rather than sets, so that records sharing a value are counted one by one.
    // Sorting `want` gives the key's order, because KeyValue's bytes compare that way.
    std::vector<std::string> want, got;
    for (const auto& [id, e] : found)
      if (auto v = KeyValue(d, key, e.content.bytes)) want.push_back(*v);
    std::sort(want.begin(), want.end());
    if ((s = file.Set(static_cast<int>(key))); !s.ok()) {
      *why = "set key " + std::string(d.keys[key].name) + ": " + s.text();
      return std::nullopt;
    }
    while ((s = file.Next()).ok()) {
      Content c = InBuffer(file);
      std::pair<int, uint32_t> who;
      if (!Recognise(k, c, &who, why)) return std::nullopt;
      auto it = found.find(who.first);
      if (it == found.end() || it->second.version != who.second) {
        *why = std::string(d.keys[key].name) + " holds a record its identity key does not";
        return std::nullopt;
      }
      auto v = KeyValue(d, key, c.bytes);
      if (!v) {
        *why = std::string(d.keys[key].name) + " holds a record whose key is blank";
        return std::nullopt;
      }
      // Equal values may follow one another, since a key that is not unique can hold duplicates;
      // their order among themselves is not checked.
      if (!got.empty() && *v < got.back()) {
        *why = std::string(d.keys[key].name) + " out of order at record " + std::to_string(who.first);
        return std::nullopt;
      }
      got.push_back(*v);
      // One record too many already proves the key wrong, and stopping there ends the walk even if
      // the key leads round in a circle of equal values.
      if (got.size() > want.size()) break;
    }
    // A read error that cuts the walk short shows up here too, as fewer records than belong in the
    // key.
    if (got != want) {
      *why = std::string(d.keys[key].name) + " holds " + std::to_string(got.size()) +
             " records, " + std::to_string(want.size()) + " belong in it";
      return std::nullopt;
    }
  }
  return found;
}


void BuildFixture(const Kind& k, const std::filesystem::path& dir, int records, Model* good) {
  // The directory is made on disk only when files go through the POSIX layer; with another default
  // Io, nothing is created here.
  if (&kova::files::DefaultIo() == &kova::files::PosixIo()) std::filesystem::create_directories(dir);
  kova::DataFile f(*k.decl, dir);
  kova::OpenOptions o = Options(k);
  o.batch = false;
  Must(f.Create(o));
  Must(f.Close());
  Must(f.Open(o));
  good->clear();
  uint32_t version = 1;
  for (int id = 1; id <= records && id <= k.max_id; ++id) {
    Content c = Make(k, id, version++);
    // A refused record is left out of both file and model, but its version number stays used, so
    // no version occurs twice in a fixture. In this pass id n always has version n.
    if (ExpectWrite(k, *good, id, c) != kova::kOk) continue;
    ToBuffer(f, c);
    Must(f.Add());
    (*good)[id] = Entry{version - 1, c};
  }
  const int ident = f.KeyIndex(k.identity_key);
  // Change every third record, delete every fifth.
  for (auto it = good->begin(); it != good->end();) {
    int id = it->first;
    f.ClearBuffer();
    SetIdentity(k, f, id, it->second.version);
    Must(f.Get(ident));
    // Tested before the change, so id 15, a multiple of both 5 and 3, is deleted. Erasing returns
    // the next entry, which is why this path skips the step at the end.
    if (id % 5 == 0) {
      Must(f.Delete());
      it = good->erase(it);
      continue;
    }
    if (id % 3 == 0) {
      Content c = Make(k, id, version++);
      // If a unique key would refuse the new version, the old one stays in both file and model.
      // With 20 records asked for, the first change tried takes version 21.
      if (ExpectWrite(k, *good, id, c) == kova::kOk) {
        ToBuffer(f, c);
        Must(f.Put());
        it->second = Entry{version - 1, c};
      }
    }
    ++it;
  }
  Must(f.Close());
}

// Reports wrong data through `wrong` alone. Records of `good` that cannot be found are no fault
// here, though a low `records_read` shows them.
Outcome Exercise(const Kind& k, const std::filesystem::path& dir, const Model& good, const Accept& accept) {
  Outcome out;
  kova::DataFile f(*k.decl, dir);
  kova::OpenOptions o = Options(k);
  o.batch = false;
  kova::Status s = f.Open(o);
  out.open_code = s.code();
  if (s.code() == kova::kRebuildKeys) {
    s = f.RebuildKeys(o);
    out.rebuild_code = s.code();
  }
  // Whether the record in the buffer may be handed out: one of `good` (its
  // id in `id`), or one `accept` takes (`id` 0).
  auto check = [&](const Content& c, const char* where, int* id) {
    std::pair<int, uint32_t> who;
    std::string why;
    *id = 0;
    if (!Recognise(k, c, &who, &why)) {
      if (accept && accept(c)) return true;
      out.wrong = std::string(where) + ": " + why;
      return false;
    }
    auto it = good.find(who.first);
    if (it == good.end() || it->second.version != who.second) {
      if (accept && accept(c)) return true;
      out.wrong = std::string(where) + ": record " + std::to_string(who.first) + " version " +
                  std::to_string(who.second) + " is not in the file any more (deleted or replaced)";
      return false;
    }
    *id = who.first;
    return true;
  };
  if (f.is_open()) {
    // Bounds a walk through a damaged key: with 10 good records it stops at the 13th. This matters
    // for records taken by `accept`, which have id 0 and so escape the check for repeats.
    const long cap = static_cast<long>(good.size()) + 2;
    Content c;  // reused: a read costs no allocation of its own
    // Indexed directly by id, which runs from 1 to max_id, hence the one extra place.
    std::vector<int> seen(static_cast<size_t>(k.max_id) + 1);
    for (size_t key = 0; key < k.decl->keys.size() && out.wrong.empty(); ++key) {
      // A key that cannot be set is an acceptable answer to damage, so the walk moves on to the
      // next key.
      if (!f.Set(static_cast<int>(key)).ok()) continue;
      std::fill(seen.begin(), seen.end(), 0);
      long n = 0;
      int id = 0;
      while (f.Next().ok()) {
        InBuffer(f, &c);
        if (!check(c, k.decl->keys[key].name.data(), &id)) break;
        ++out.records_read;
        if (id > 0 && ++seen[static_cast<size_t>(id)] > 1) {
          out.wrong = std::string(k.decl->keys[key].name) + " gave a record twice";
          break;
        }
        if (++n > cap) break;
      }
    }
    const int ident = f.KeyIndex(k.identity_key);
    for (const auto& [id, e] : good) {
      if (!out.wrong.empty()) break;
      f.ClearBuffer();
      SetIdentity(k, f, id, e.version);
      if (!f.Get(ident).ok()) continue;
      InBuffer(f, &c);
      int got = 0;
      if (!check(c, "get by identity key", &got)) break;
      // The check above accepts any record of `good`; this one makes sure it is the record asked
      // for, memo included.
      if (c != e.content && !(accept && accept(c))) out.wrong = "get " + std::to_string(id) + " gave another record";
    }
    f.Close();
  }
  std::string report;
  // Runs even when the file could not be opened. Its findings are not part of the outcome; what
  // counts is that it comes to an end on a damaged file.
  kova::CheckFile(*k.decl, dir, o, &report);
  return out;
}

}  // namespace stress
