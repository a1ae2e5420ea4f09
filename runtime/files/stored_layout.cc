// Reading the layout stored in a data file without its declaration.
#include "runtime/files/inspect.h"

#include <cstring>

#include "runtime/files/format.h"
#include "runtime/files/io_posix.h"

namespace kova {

using namespace files;

Status ReadStoredLayout(const std::filesystem::path& path, StoredLayout& out) {
  int fd = -1;
  if (Status o = OpenFd(path, OpenMode::kRead, &fd); !o.ok())
    return o.code() == kNoFile ? Status(kNoFile, "File not found: " + Name(path)) : o;
  struct Closer { int fd; ~Closer() { CloseFd(fd); } } closer{fd};
  uint8_t raw[kHeaderSize];
  size_t got = 0;
  Status s = ReadAt(fd, raw, kHeaderSize, 0, &got, path);
  if (!s.ok()) return s;
  if (got != kHeaderSize) return Status(kDamaged, Name(path) + " is cut short");
  Header h;
  if (!(s = DecodeHeader(raw, h)).ok()) return Status(s.code(), Name(path) + ": " + s.text());
  std::vector<uint8_t> defs(h.DefsSize());
  if (!(s = ReadAt(fd, defs.data(), defs.size(), kHeaderSize, &got, path)).ok()) return s;
  if (got != defs.size() || Crc32c(0, defs.data(), defs.size()) != h.defs_crc)
    return Status(kDamaged, Name(path) + ": the stored definitions are damaged");
  out.file_name = Name(path);
  out.names.clear();
  out.fields.clear();
  out.keys.clear();
  out.names.reserve(h.field_count + h.key_count);
  auto stored = [](const uint8_t* p) {
    size_t k = 0;
    while (k < 16 && p[k]) ++k;
    return std::string(reinterpret_cast<const char*>(p), k);
  };
  for (size_t i = 0; i < h.field_count; ++i) {
    const uint8_t* d = &defs[i * kFieldDefSize];
    out.names.push_back(stored(d));
    FieldDecl fd2{};
    fd2.type = static_cast<FieldType>(d[16]);
    fd2.width = Get16(d + 17);
    fd2.offset = Get16(d + 19);
    fd2.digits = d[21];
    fd2.places = d[22];
    fd2.dim = Get16(d + 23);
    fd2.group = static_cast<int8_t>(d[25]);
    if (d[26] == 1) fd2.pattern = "(###) ###-####";
    if (d[16] < 1 || d[16] > 8 || size_t(fd2.offset) + fd2.width > h.record_size ||
        (fd2.group >= 0 && size_t(fd2.group) >= h.field_count))
      return Status(kDamaged, Name(path) + ": field definition " + std::to_string(i + 1) + " is impossible");
    out.fields.push_back(fd2);
  }
  for (size_t i = 0; i < h.key_count; ++i) {
    const uint8_t* d = &defs[h.field_count * kFieldDefSize + i * kKeyDefSize];
    out.names.push_back(stored(d));
    KeyDecl k{};
    k.attrs = d[16];
    k.length = Get16(d + 17);
    for (int c = 0; c < 4; ++c) {
      if (d[19 + c] == 0xff) continue;
      if (d[19 + c] >= h.field_count) return Status(kDamaged, Name(path) + ": key definition " + std::to_string(i + 1) + " is impossible");
      k.components[c] = out.names[d[19 + c]];
    }
    out.keys.push_back(k);
  }
  for (size_t i = 0; i < out.fields.size(); ++i) out.fields[i].name = out.names[i];
  for (size_t i = 0; i < out.keys.size(); ++i) out.keys[i].name = out.names[h.field_count + i];
  std::string first = out.fields.empty() ? std::string() : out.names[0];
  out.prefix = first.substr(0, first.find(':'));
  out.decl = FileDecl{};
  out.decl.file_name = out.file_name;
  out.decl.prefix = out.prefix;
  out.decl.attrs = h.attrs;
  out.decl.fields = out.fields;
  out.decl.keys = out.keys;
  out.decl.record_size = h.record_size;
  out.decl.memo = nullptr;
  if (h.memo_size) {
    out.memo_name = out.prefix + ":MEMO";
    auto mp = DataFile::FileNames(out.decl, path.parent_path()).memo;
    int memo_fd = -1;
    if (OpenFd(mp, OpenMode::kRead, &memo_fd).ok()) {
      uint8_t mh[kMemoHeaderSize];
      size_t mgot = 0;
      if (ReadAt(memo_fd, mh, sizeof mh, 0, &mgot, mp).ok() && mgot == sizeof mh && std::memcmp(mh, kMemoMagic, 8) == 0)
        out.memo_name = stored(mh + 24);
      CloseFd(memo_fd);
    }
    out.memo = MemoDecl{out.memo_name, h.memo_size, h.memo_lines, h.memo_width};
    out.decl.memo = &out.memo;
  }
  return Status::OK();
}

}  // namespace kova
