// Reading the layout stored in a data file without its declaration.
#include "runtime/files/inspect.h"

#include <cstring>

#include "runtime/files/format.h"
#include "runtime/files/io.h"

namespace kova {

using namespace files;

namespace {

// The length is counted rather than left to the zero byte, because a name that fills all 16 bytes
// has no terminator.
std::string StoredName(const uint8_t* p) {
  size_t k = 0;
  while (k < 16 && p[k]) ++k;
  return std::string(reinterpret_cast<const char*>(p), k);
}

// The header and the stored definitions of the data file at `path`.
Status ReadHeaderAndDefs(Io& io, const std::filesystem::path& path, Header& h, std::vector<uint8_t>& defs) {
  int fd = -1;
  if (Status o = io.Open(path, OpenMode::kRead, &fd); !o.ok())
    return o.code() == kNoFile ? Status(kNoFile, "File not found: " + Name(path)) : o;
  // Closes the descriptor on every return below, so each check can leave early.
  struct Closer { Io& io; int fd; ~Closer() { io.Close(fd); } } closer{io, fd};
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  Status s = io.ReadAt(fd, raw, kHeaderSize, 0, &got, path);
  if (!s.ok()) return s;
  // A read can succeed and still bring fewer bytes, so the count is tested before DecodeHeader
  // looks at `raw`.
  if (got != kHeaderSize) return Status(kDamaged, Name(path) + " is cut short");
  if (!(s = DecodeHeader(raw, h)).ok()) return Status(s.code(), Name(path) + ": " + s.text());
  defs.resize(h.DefsSize());
  if (!(s = io.ReadAt(fd, defs.data(), defs.size(), kHeaderSize, &got, path)).ok()) return s;
  // The count is tested first, so the checksum is taken only over definitions that were read in
  // full.
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != h.defs_crc)
    return Status(kDamaged, Name(path) + ": the stored definitions are damaged");
  return s;
}

// Appends to `names` and `fields` in step, so that name i belongs to field i. The declarations get
// their own names later, in ReadStoredLayout.
Status DecodeFields(const std::string& file, const Header& h, const std::vector<uint8_t>& defs,
                    StoredLayout& out) {
  for (size_t i = 0; i < h.field_count; ++i) {
    const uint8_t* d = &defs[i * kFieldDefSize];
    out.names.push_back(StoredName(d));
    FieldDecl fd{};
    fd.type = static_cast<FieldType>(d[16]);
    fd.width = Get16(d + 17);
    fd.offset = Get16(d + 19);
    fd.digits = d[21];
    fd.places = d[22];
    fd.dim = Get16(d + 23);
    // Read as signed: a stored 0xff becomes -1, which the range check on the group below lets
    // through.
    fd.group = static_cast<int8_t>(d[25]);
    if (d[26] == 1) fd.pattern = kTelephonePattern;
    // The sum is taken in size_t so that it cannot wrap at 16 bits. With a record size of 100,
    // offset 90 and width 20 give 110 and are refused.
    if (d[16] < 1 || d[16] > 8 || size_t(fd.offset) + fd.width > h.record_size ||
        (fd.group >= 0 && size_t(fd.group) >= h.field_count))
      return Status(kDamaged, file + ": field definition " + std::to_string(i + 1) + " is impossible");
    out.fields.push_back(fd);
  }
  return Status::OK();
}

Status DecodeKeys(const std::string& file, const Header& h, const std::vector<uint8_t>& defs,
                  StoredLayout& out) {
  for (size_t i = 0; i < h.key_count; ++i) {
    // The key definitions begin right after the last field definition.
    const uint8_t* d = &defs[h.field_count * kFieldDefSize + i * kKeyDefSize];
    out.names.push_back(StoredName(d));
    KeyDecl k{};
    k.attrs = d[16];
    k.length = Get16(d + 17);
    for (int c = 0; c < 4; ++c) {
      // 0xff marks a component slot not in use; the slots after it are still read.
      if (d[19 + c] == 0xff) continue;
      if (d[19 + c] >= h.field_count)
        return Status(kDamaged, file + ": key definition " + std::to_string(i + 1) + " is impossible");
      // A component is stored as a field number. It can index `names` directly because the field
      // names come first there, ahead of the key names.
      k.components[c] = out.names[d[19 + c]];
    }
    out.keys.push_back(k);
  }
  return Status::OK();
}

// The memo's declared name from the memo file beside the data file, or
// PREFIX:MEMO when it cannot be read.
std::string MemoName(Io& io, const StoredLayout& out, const std::filesystem::path& dir) {
  // The path is worked out from `out.decl`, so the caller must have filled that in, and the prefix
  // too.
  const auto path = DataFile::FileNames(out.decl, dir).memo;
  std::string name = out.prefix + ":MEMO";
  int fd = -1;
  if (!io.Open(path, OpenMode::kRead, &fd).ok()) return name;
  uint8_t mh[MemoHeader::kEncodedLength];
  MemoHeader memo;
  size_t got = 0;
  if (io.ReadAt(fd, mh, sizeof mh, 0, &got, path).ok() && got == sizeof mh && memo.DecodeFrom(mh)) name = memo.name;
  io.Close(fd);
  return name;
}

}  // namespace

Status ReadStoredLayout(const std::filesystem::path& path, StoredLayout& out, files::Io* io_or_null) {
  Io& io = io_or_null ? *io_or_null : DefaultIo();
  Header h;
  std::vector<uint8_t> defs;
  Status s = ReadHeaderAndDefs(io, path, h, defs);
  if (!s.ok()) return s;
  out.file_name = Name(path);
  out.names.clear();
  out.fields.clear();
  out.keys.clear();
  // Room for every name at once: DecodeKeys takes component names from this vector while still
  // adding to it, and a reallocation would move the strings from under any view of them.
  out.names.reserve(h.field_count + h.key_count);
  if (!(s = DecodeFields(out.file_name, h, defs, out)).ok()) return s;
  if (!(s = DecodeKeys(out.file_name, h, defs, out)).ok()) return s;
  // The names are in place now: the views may point into them.
  for (size_t i = 0; i < out.fields.size(); ++i) out.fields[i].name = out.names[i];
  // Key names follow the field names: with 5 fields, the first key's name is names[5].
  for (size_t i = 0; i < out.keys.size(); ++i) out.keys[i].name = out.names[h.field_count + i];
  std::string first = out.fields.empty() ? std::string() : out.names[0];
  // "CUS:NAME" gives "CUS"; a name without a colon is taken whole, and a file without fields gets
  // an empty prefix.
  out.prefix = first.substr(0, first.find(':'));
  out.decl = FileDecl{};
  out.decl.file_name = out.file_name;
  out.decl.prefix = out.prefix;
  out.decl.attrs = h.attrs;
  // Copied only after the loops above have set the names, so that the declaration carries them.
  out.decl.fields = out.fields;
  out.decl.keys = out.keys;
  out.decl.record_size = h.record_size;
  out.decl.memo = nullptr;
  if (h.memo_size) {
    out.memo_name = MemoName(io, out, path.parent_path());
    out.memo = MemoDecl{out.memo_name, h.memo_size, h.memo_lines, h.memo_width};
    // Points into `out` itself, so the declaration's memo is good only while `out` lives and stays
    // where it is.
    out.decl.memo = &out.memo;
  }
  return Status::OK();
}

}  // namespace kova
