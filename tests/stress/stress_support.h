// What the crash and damage runs share: the kinds of file they work on, the
// records they write (every byte a function of an id and a version, so that
// anything read back can be checked), a model of what a file must hold, and
// a reader that takes a file's whole content through every key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "tests/support/test_support.h"

namespace stress {

// One kind of file: a declaration, how it is opened, and how a record with
// a given id and version is made. The identity key finds a record by id.
struct Kind {
  const char* name;
  const kova::FileDecl* decl;
  const char* identity_key;
  int max_id;          // ids are 1..max_id
  bool batch = false;  // opened in batch mode
  bool owner = false;  // needs the owner password
  bool held = false;   // opened exclusive, held from open to close
};

// The kinds the runs cover: numbers, strings folded and not, blank keys left
// out, duplicates, two unique keys, memos, the enciphered control file,
// batch mode, and a file held open from open to close.
const std::vector<Kind>& Kinds();
// For the test names and messages: the kind's name.
inline void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
const Kind* FindKind(const std::string& name);

inline constexpr const char* kPassword = "Stress-Owner-7";

kova::OpenOptions Options(const Kind& k);

// A record's content.
struct Content {
  std::vector<uint8_t> bytes;
  std::string memo;  // empty when the file has no memo
  bool operator==(const Content&) const = default;
};
Content Make(const Kind& k, int id, uint32_t version);
// The id and version a record was made from; nullopt when the bytes are not
// of a record this run could have made.
std::optional<std::pair<int, uint32_t>> Identify(const Kind& k, const Content& c);
// The record (and memo) in `f`'s buffers; and the other way.
Content InBuffer(kova::DataFile& f);
void InBuffer(kova::DataFile& f, Content* c);  // into `c`, its storage reused
void ToBuffer(kova::DataFile& f, const Content& c);
// Puts into `file`'s buffer the identity key fields of (id, version).
void SetIdentity(const Kind& k, kova::DataFile& file, int id, uint32_t version);

// Key `key`'s value of a record, in a form whose byte order is the key's
// order (numbers made big-endian and sign-flipped, letters folded where the
// key is case-insensitive); nullopt when the key leaves this record out.
std::optional<std::string> KeyValue(const kova::FileDecl& d, size_t key,
                                    const std::vector<uint8_t>& bytes);

// What the file must hold: id -> version and content.
struct Entry {
  uint32_t version;
  Content content;
  bool operator==(const Entry&) const = default;
};
using Model = std::map<int, Entry>;

// kDuplicate when writing `c` for `id` would give a unique key a value that
// another record of `m` has; kOk otherwise.
int ExpectWrite(const Kind& k, const Model& m, int id, const Content& c);
// `m` after writing version `v` of record `id` (an add or a change): a
// write the unique keys refuse changes nothing.
Model AfterWrite(const Kind& k, Model m, int id, uint32_t v);

// Reads the open file's whole content through its identity key, and checks
// every other key against it: each holds exactly the records it should, in
// its order. Returns the content found, or an error text in `why`.
std::optional<Model> ReadAll(const Kind& k, kova::DataFile& file, std::string* why);

using kova::testing::EnvNumber;
using kova::testing::ForkedChild;
using kova::testing::TempDir;

// Makes a small file of kind `k` in `dir`: records added, some changed, some
// deleted (so that there are free slots and stale bytes), closed. `good`
// receives what it must hold.
void BuildFixture(const Kind& k, const std::filesystem::path& dir, int records, Model* good);

// What one pass over a possibly damaged file came to.
struct Outcome {
  int open_code = 0;      // what Open() said
  int rebuild_code = -1;  // what RebuildKeys() said, -1 when not called
  long records_read = 0;  // good records handed out, all keys together
  std::string wrong;      // empty unless a wrong record was handed out
};

// Opens the file in `dir` (rebuilding keys on 46), reads it through every
// key and gets every record of `good` by its identity key, then runs the
// consistency check. Any error code is an acceptable answer; a record handed
// out as good that is not exactly one of `good` (nor one `accept` takes, when
// given) is not, nor is a key order that gives a record of `good` twice.
using Accept = std::function<bool(const Content&)>;
Outcome Exercise(const Kind& k, const std::filesystem::path& dir, const Model& good, const Accept& accept = {});

}  // namespace stress
