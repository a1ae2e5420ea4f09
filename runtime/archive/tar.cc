/*
 * Writes flat tar archives of plain files, optionally gzip-compressed, reads them back strictly,
 * and computes SHA-256 digests. A writer goes from Open through AddBytes or AddFile to Finish;
 * until Finish succeeds the archive is provisional, and Abandon or the destructor removes it. A
 * reader alternates Next, which checks a header and records how much data and padding follow, with
 * Read, which hands that data to a sink in pieces. Both sides go through zlib's gz functions, so
 * the tar code is the same for compressed and plain archives.
 */
#include "runtime/archive/tar.h"

#include "runtime/core/safe_open.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kova::archive {
namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 512;

// Takes the error number as an argument because later calls may change errno. A full disk or quota
// and a refused access get codes of their own, so callers can tell them from other failures.
Status IoError(const std::string& what, const fs::path& p, int e) {
  const std::string text = what + " " + p.filename().string() + ": " + std::strerror(e);
  if (e == ENOSPC || e == EDQUOT) return Status(kNoSpace, text);
  if (e == EACCES || e == EPERM) return Status(kNoAccess, text);
  return Status(kIo, text);
}

// Why a source file could not be opened: a link or what is not a plain
// file at its name is refused, naming it.
Status SourceError(const fs::path& p, int e) {
  const NameKind kind = KindAt(p);
  if (Refused(kind)) return Status(kNoAccess, RefusalText(p.filename().string(), kind));
  if (e == ENOENT) return Status(kNoFile, "File not found: " + p.filename().string());
  return IoError("cannot open", p, e);
}

// Fills from the right and pads with zeros: 1000 in a field of 12 becomes "00000001750" and a NUL.
// Digits that do not fit are dropped, which is why Header limits the size first.
void Octal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL, as ustar readers expect.
  for (size_t i = width - 1; i-- > 0; value /= 8) field[i] = char('0' + value % 8);
  field[width - 1] = '\0';
}

// Accepts leading blanks, then at least one octal digit, then nothing but blanks or NULs. `*value`
// is set only on success. The widths used here, 8 and 12, cannot overflow 64 bits.
bool ParseOctal(const uint8_t* field, size_t width, uint64_t* value) {
  uint64_t v = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  size_t digits = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) v = v * 8 + (field[i] - '0');
  if (digits == 0) return false;
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return false;
  *value = v;
  return true;
}

// Bytes 148 to 155 hold the checksum itself and are counted as blanks. The sum is thus the same
// before the field is filled in, as in Header, and after, as in Next.
uint64_t HeaderSum(const uint8_t* block) {
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? uint8_t(' ') : block[i];
  return sum;
}

}  // namespace

// ------------------------------------------------------------ Sha256

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;
void Sha256::Update(const uint8_t* p, size_t n) { EVP_DigestUpdate(ctx_->md, p, n); }
// Finalizes the digest, so it is called once, after the last Update. The 32 bytes become 64
// lowercase digits.
std::string Sha256::Hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, d, &n);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    hex += two;
  }
  return hex;
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. `hex` and `size` are set
// only when the whole file has been read.
Status HashFile(const fs::path& path, std::string* hex, uint64_t* size) {
  // A source is read only by its own name, never through a link.
  int fd = OpenPlain(path, O_RDONLY);
  if (fd < 0) return SourceError(path, errno);
  Sha256 sha;
  std::vector<uint8_t> buf(1 << 16);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return IoError("cannot read", path, e);
    }
    if (n == 0) break;
    sha.Update(buf.data(), size_t(n));
    total += uint64_t(n);
  }
  ::close(fd);
  *hex = sha.Hex();
  *size = total;
  return Status::OK();
}

// ------------------------------------------------------------ TarWriter

struct TarWriter::Out {
  int fd = -1;
  gzFile gz = nullptr;
};

TarWriter::TarWriter() = default;
TarWriter::~TarWriter() { Abandon(); }

Status TarWriter::Open(const fs::path& path, bool compress) {
  Abandon();
  // O_EXCL makes creation fail if the name exists, so an existing archive is never overwritten.
  // Mode 0600 limits access to the owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Status(kBadArgument, path.filename().string() + " exists already");
    return IoError("cannot create", path, errno);
  }
  int dup_fd = ::dup(fd);
  // "wb6" compresses at level 6; "T" makes zlib write the bytes through unchanged, giving a plain
  // tar.
  gzFile gz = dup_fd < 0 ? nullptr : gzdopen(dup_fd, compress ? "wb6" : "wbT");
  if (gz == nullptr) {
    // gzdopen can fail without setting errno; lack of memory is then reported.
    int e = errno ? errno : ENOMEM;
    if (dup_fd >= 0) ::close(dup_fd);
    ::close(fd);
    ::unlink(path.c_str());
    return IoError("cannot write", path, e);
  }
  gzbuffer(gz, 1 << 17);
  out_ = std::make_unique<Out>();
  out_->fd = fd;
  out_->gz = gz;
  path_ = path;
  return Status::OK();
}

Status TarWriter::Write(const void* p, size_t n) {
  if (!out_) return Status(kNotOpen, "the archive is not open");
  if (n == 0) return Status::OK();
  // Cleared so that an old value is not reported when zlib fails without a system error; EIO
  // stands in then.
  errno = 0;
  if (gzwrite(out_->gz, p, unsigned(n)) != int(n)) return IoError("cannot write", path_, errno ? errno : EIO);
  return Status::OK();
}

// Fills the member up to a whole block: 1000 bytes leave 488 in the last block, so 24 zeros
// follow. A multiple of 512 gets none.
Status TarWriter::Pad(uint64_t size) {
  static const uint8_t zeros[kBlock] = {};
  size_t rest = size % kBlock;
  return rest == 0 ? Status::OK() : Write(zeros, kBlock - rest);
}

Status TarWriter::Header(std::string_view name, uint64_t size, int64_t mtime) {
  // At most 99 characters keeps a NUL in the 100-byte name field. Slashes are refused because the
  // archive has no folders.
  if (name.empty() || name.size() > 99 || name.find('/') != std::string_view::npos)
    return Status(kBadArgument, "not a member name: " + std::string(name));
  if (size >= uint64_t{1} << 33)  // eleven octal digits
    return Status(kBadArgument, std::string(name) + " is too large for a tar archive (8 GiB at most)");
  uint8_t h[kBlock] = {};
  char* c = reinterpret_cast<char*>(h);
  std::memcpy(c, name.data(), name.size());
  Octal(c + 100, 8, 0600);
  Octal(c + 108, 8, 0);
  Octal(c + 116, 8, 0);
  Octal(c + 124, 12, size);
  // Times before 1970 are stored as 0, since the field has no sign.
  Octal(c + 136, 12, uint64_t(mtime < 0 ? 0 : mtime));
  c[156] = '0';
  std::memcpy(c + 257, "ustar", 6);
  std::memcpy(c + 263, "00", 2);
  std::memcpy(c + 265, "kova", 4);
  std::memcpy(c + 297, "kova", 4);
  // Must come after all other fields are set, because the sum covers them. Six digits suffice: 512
  // bytes of 255 add up to 130560, octal 377000.
  Octal(c + 148, 7, HeaderSum(h));  // six digits, a NUL, a blank
  c[155] = ' ';
  return Write(h, kBlock);
}

Status TarWriter::AddBytes(std::string_view name, std::string_view bytes, int64_t mtime) {
  Status s = Header(name, bytes.size(), mtime);
  if (s.ok()) s = Write(bytes.data(), bytes.size());
  if (s.ok()) s = Pad(bytes.size());
  return s;
}

// The header, with the size, is written before the contents are read, so the source must yield
// exactly `size` bytes. An error after that leaves an incomplete member in the archive, which
// calls for Abandon instead of Finish.
Status TarWriter::AddFile(std::string_view name, const fs::path& source, uint64_t size, int64_t mtime) {
  int fd = OpenPlain(source, O_RDONLY);
  if (fd < 0) return SourceError(source, errno);
  Status s = Header(name, size, mtime);
  std::vector<uint8_t> buf(1 << 16);
  uint64_t done = 0;
  while (s.ok()) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s = IoError("cannot read", source, errno);
    if (n <= 0) break;
    done += uint64_t(n);
    // A file that has grown is stopped before the surplus is written; the check after the loop
    // reports it, as it does one that came out shorter.
    if (done > size) break;
    s = Write(buf.data(), size_t(n));
  }
  ::close(fd);
  if (s.ok() && done != size) s = Status(kIo, source.filename().string() + " changed while it was archived");
  if (s.ok()) s = Pad(size);
  return s;
}

Status TarWriter::Finish() {
  if (!out_) return Status(kNotOpen, "the archive is not open");
  // Two blocks of zeros mark the end of a tar archive.
  static const uint8_t zeros[2 * kBlock] = {};
  Status s = Write(zeros, sizeof zeros);
  errno = 0;
  // Flushes what zlib still holds, so it must come before fsync and its result counts as a write
  // error. It closes the duplicate descriptor only.
  int z = gzclose(out_->gz);
  out_->gz = nullptr;
  if (s.ok() && z != Z_OK) s = IoError("cannot write", path_, errno ? errno : EIO);
  if (s.ok() && ::fsync(out_->fd) != 0) s = IoError("cannot sync", path_, errno);
  ::close(out_->fd);
  out_.reset();
  if (!s.ok()) {
    ::unlink(path_.c_str());
    return s;
  }
  // Syncing the folder makes the new name itself durable. The result is not checked, so the
  // archive counts as finished even if this step fails.
  int dfd = ::open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return s;
}

// Does nothing when no archive is open. Finish resets `out_`, so the destructor leaves a finished
// archive in place.
void TarWriter::Abandon() {
  if (!out_) return;
  if (out_->gz != nullptr) gzclose(out_->gz);
  ::close(out_->fd);
  out_.reset();
  ::unlink(path_.c_str());
}

// ------------------------------------------------------------ TarReader

struct TarReader::In {
  gzFile gz = nullptr;
};

TarReader::TarReader() = default;
TarReader::~TarReader() { Close(); }

void TarReader::Close() {
  if (in_ && in_->gz != nullptr) gzclose(in_->gz);
  in_.reset();
}

Status TarReader::Open(const fs::path& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status(kNoFile, "File not found: " + path.filename().string());
    return IoError("cannot open", path, errno);
  }
  // zlib recognizes gzip data by itself and passes other data through, so the caller need not say
  // which it is. On success `gz` owns the descriptor.
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) {
    ::close(fd);
    return IoError("cannot read", path, ENOMEM);
  }
  gzbuffer(gz, 1 << 17);
  in_ = std::make_unique<In>();
  in_->gz = gz;
  path_ = path;
  remaining_ = padding_ = 0;
  return Status::OK();
}

// Reaching the end exactly between blocks is reported through `at_end`, not as an error; a partial
// block is damage. Z_ERRNO marks a failed system read, which becomes kIo, while other zlib errors
// mean bad data.
Status TarReader::ReadBlock(uint8_t* block, bool* at_end) {
  int n = gzread(in_->gz, block, unsigned(kBlock));
  if (n < 0) {
    int errnum = 0;
    const char* why = gzerror(in_->gz, &errnum);
    return Status(errnum == Z_ERRNO ? kIo : kDamaged,
                  path_.filename().string() + " cannot be read: " + (why ? why : "unknown"));
  }
  if (at_end != nullptr) *at_end = n == 0;
  if (n != 0 && size_t(n) != kBlock) return Status(kDamaged, path_.filename().string() + " is cut short");
  return Status::OK();
}

// Returns kNoRecord at a proper end of the archive, which is how a caller's loop stops normally. A
// file that ends without a block of zeros is damaged instead.
Status TarReader::Next(std::string* name, uint64_t* size) {
  if (!in_) return Status(kNotOpen, "the archive is not open");
  // Whatever of the current member was not read is skipped.
  Status s = Read([](std::span<const uint8_t>) { return Status::OK(); });
  if (!s.ok()) return s;
  uint8_t h[kBlock];
  bool at_end = false;
  if (!(s = ReadBlock(h, &at_end)).ok()) return s;
  const std::string archive = path_.filename().string();
  if (at_end) return Status(kDamaged, archive + " is cut short (no end of archive)");
  bool zero = true;
  for (uint8_t b : h) zero = zero && b == 0;
  if (zero) {
    // The end: nothing but zeros may follow.
    for (;;) {
      if (!(s = ReadBlock(h, &at_end)).ok()) return s;
      if (at_end) break;
      for (uint8_t b : h)
        if (b != 0) return Status(kDamaged, archive + " holds bytes after its end");
    }
    return Status(kNoRecord, "end of archive");
  }
  uint64_t sum = 0, len = 0;
  // Five characters are compared, without the byte after "ustar", where tar variants differ.
  if (!ParseOctal(h + 148, 8, &sum) || sum != HeaderSum(h) || std::memcmp(h + 257, "ustar", 5) != 0)
    return Status(kDamaged, archive + " is not a tar archive or is damaged");
  // Both '0' and NUL stand for a plain file in tar headers.
  if ((h[156] != '0' && h[156] != '\0') || !ParseOctal(h + 124, 12, &len))
    return Status(kDamaged, archive + " holds a member that is not a plain file");
  // The name prefix field, where ustar puts the leading folders of a long path.
  if (h[345] != '\0') return Status(kDamaged, archive + " holds a member in a folder");
  // A name may fill all 100 bytes without a NUL, so the length is bounded.
  name->assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 100));
  *size = len;
  remaining_ = len;
  // The outer remainder turns 512 into 0: a length of 1000 gives 24, and 1024 gives 0.
  padding_ = (kBlock - len % kBlock) % kBlock;
  return Status::OK();
}

// Delivers what is left of the current member, then consumes its padding, so the stream stands at
// the next header. A second call finds nothing left and returns kOk without calling the sink.
Status TarReader::Read(const std::function<Status(std::span<const uint8_t>)>& sink) {
  if (!in_) return Status(kNotOpen, "the archive is not open");
  std::vector<uint8_t> buf(1 << 16);
  while (remaining_ > 0 || padding_ > 0) {
    const bool data = remaining_ > 0;
    // Data and padding are never requested together, so the sink gets no padding bytes.
    const size_t want = size_t(std::min<uint64_t>(data ? remaining_ : padding_, buf.size()));
    int n = gzread(in_->gz, buf.data(), unsigned(want));
    if (n < 0) {
      int errnum = 0;
      const char* why = gzerror(in_->gz, &errnum);
      return Status(errnum == Z_ERRNO ? kIo : kDamaged,
                    path_.filename().string() + " cannot be read: " + (why ? why : "unknown"));
    }
    if (n == 0) return Status(kDamaged, path_.filename().string() + " is cut short");
    if (data) {
      // Counted before the sink runs: if the sink fails, the counters still match the stream and
      // Next can skip the rest.
      remaining_ -= uint64_t(n);
      Status s = sink(std::span<const uint8_t>(buf.data(), size_t(n)));
      if (!s.ok()) return s;
    } else {
      padding_ -= uint64_t(n);
      for (int i = 0; i < n; ++i)
        if (buf[size_t(i)] != 0) return Status(kDamaged, path_.filename().string() + " is damaged (padding)");
    }
  }
  return Status::OK();
}

}  // namespace kova::archive
