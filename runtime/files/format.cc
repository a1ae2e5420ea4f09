/*
 * Turns the record files' headers and definitions into fixed byte layouts and back, encodes
 * records as key values, and supplies the cipher and tag functions. Each of the three file headers
 * carries a magic and a CRC-32C over the bytes before it, and both are tested before any field is
 * taken. A declaration is encoded by EncodeDefs, and CompareLayout encodes it again to match it
 * against the bytes stored in a file. PlanKey must have accepted a key before EncodeKey runs,
 * because EncodeKey checks no bounds. DeriveSecrets likewise comes before Cipher and Tag8, which
 * use the enc and mac keys it fills.
 */
#include "runtime/files/format.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

namespace kova::files {

// ---- header ----------------------------------------------------------------

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  // Clearing first gives the unassigned bytes 76 to 80 a fixed value. They lie under the check,
  // which covers bytes 0 to 80 and is stored at 81, so it must be computed last.
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kDataMagic, 8);
  Put16(out + 8, h.version);
  Put16(out + 10, h.record_size);
  Put16(out + 12, h.field_count);
  Put16(out + 14, h.key_count);
  out[16] = h.attrs;
  out[17] = h.memo_lines;
  out[18] = h.memo_width;
  Put16(out + 19, h.memo_size);
  out[21] = h.kdf_log2n;
  out[22] = h.kdf_r;
  out[23] = h.kdf_p;
  std::memcpy(out + 24, h.salt.data(), 16);
  std::memcpy(out + 40, h.verifier.data(), 16);
  Put64(out + 56, h.nonce_high);
  Put64(out + 64, h.file_id);
  Put32(out + 72, h.defs_crc);
  Put32(out + 81, Crc32c(0, out, 81));
}

// The magic is tested before the check, so a foreign file is reported as kBadLayout and not as
// damaged. The version comes after the check, so a flipped bit in it is reported as damage and not
// as an unknown format.
Status DecodeHeader(const uint8_t in[kHeaderSize], Header& h) {
  if (std::memcmp(in, kDataMagic, 8) != 0) return Status(kBadLayout, "not a KOVA data file");
  if (Get32(in + 81) != Crc32c(0, in, 81)) return Status(kDamaged, "the file header is damaged");
  h.version = Get16(in + 8);
  if (h.version != kFormatVersion)
    return Status(kBadLayout, "data file format version " + std::to_string(h.version) + " is not known");
  h.record_size = Get16(in + 10);
  h.field_count = Get16(in + 12);
  h.key_count = Get16(in + 14);
  h.attrs = in[16];
  h.memo_lines = in[17];
  h.memo_width = in[18];
  h.memo_size = Get16(in + 19);
  h.kdf_log2n = in[21];
  h.kdf_r = in[22];
  h.kdf_p = in[23];
  std::memcpy(h.salt.data(), in + 24, 16);
  std::memcpy(h.verifier.data(), in + 40, 16);
  h.nonce_high = Get64(in + 56);
  h.file_id = Get64(in + 64);
  h.defs_crc = Get32(in + 72);
  // A matching check shows only that the bytes are as they were written, so the counts are still
  // bounded here. No keys at all is allowed; no fields or an empty record is not. By now h has
  // been filled, so a caller must not use it after a failure. The kdf values are not looked at
  // here: DeriveSecrets bounds them.
  if (h.field_count == 0 || h.field_count > kMaxFields || h.key_count > kMaxKeys || h.record_size == 0)
    return Status(kDamaged, "the file header holds impossible counts");
  return Status::OK();
}

// ---- the memo and check file headers -----------------------------------------

void MemoHeader::EncodeTo(uint8_t out[kEncodedLength]) const {
  std::memset(out, 0, kEncodedLength);
  std::memcpy(out, kMemoMagic, 8);
  Put16(out + 8, version);
  Put16(out + 10, memo_size);
  out[12] = lines;
  out[13] = width;
  Put64(out + kFileIdAt, file_id);
  // A longer name is cut to 16 bytes, and one of exactly 16 is stored without a terminating zero.
  std::memcpy(out + 24, name.data(), std::min<size_t>(name.size(), 16));
  Put32(out + 44, Crc32c(0, out, 44));
}

// False leaves the object as it was, since both tests come before the first assignment. True says
// nothing about whether the version, sizes or file id suit the data file: they are handed over as
// stored.
bool MemoHeader::DecodeFrom(const uint8_t in[kEncodedLength]) {
  if (std::memcmp(in, kMemoMagic, 8) != 0 || Get32(in + 44) != Crc32c(0, in, 44)) return false;
  version = Get16(in + 8);
  memo_size = Get16(in + 10);
  lines = in[12];
  width = in[13];
  file_id = Get64(in + kFileIdAt);
  // Stops at the first zero or after 16 bytes, so a name that fills its field is read whole and
  // nothing past it is touched.
  size_t k = 0;
  while (k < 16 && in[24 + k]) ++k;
  name.assign(reinterpret_cast<const char*>(in + 24), k);
  return true;
}

void CheckHeader::EncodeTo(uint8_t out[kEncodedLength]) const {
  std::memset(out, 0, kEncodedLength);
  std::memcpy(out, kTagMagic, 8);
  Put16(out + 8, version);
  Put64(out + kFileIdAt, file_id);
  Put32(out + 28, Crc32c(0, out, 28));
}

// As with the memo header, false changes nothing, and the version and file id are returned without
// being judged.
bool CheckHeader::DecodeFrom(const uint8_t in[kEncodedLength]) {
  if (std::memcmp(in, kTagMagic, 8) != 0 || Get32(in + 28) != Crc32c(0, in, 28)) return false;
  version = Get16(in + 8);
  file_id = Get64(in + kFileIdAt);
  return true;
}

// ---- definitions -------------------------------------------------------------

namespace {

// The pattern's text is not stored, only its class: 0 for none, 1 for the telephone pattern, 2 for
// any other. Two different patterns of class 2 therefore look the same to CompareLayout.
uint8_t PatternCode(std::string_view p) {
  if (p.empty()) return 0;
  return p == kTelephonePattern ? 1 : 2;
}

void PutName(uint8_t* out, std::string_view name) {
  std::memset(out, 0, 16);
  std::memcpy(out, name.data(), std::min<size_t>(name.size(), 16));
}

std::string_view StoredName(const uint8_t* p) {
  size_t n = 0;
  while (n < 16 && p[n] != 0) ++n;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// These offsets are part of the file format. CompareLayout matches the result byte for byte, so
// moving or adding a value here makes it refuse files already written.
void EncodeField(const FieldDecl& f, uint8_t* o) {
  PutName(o, f.name);
  o[16] = static_cast<uint8_t>(f.type);
  Put16(o + 17, f.width);
  Put16(o + 19, f.offset);
  o[21] = f.digits;
  o[22] = f.places;
  Put16(o + 23, f.dim);
  o[25] = static_cast<uint8_t>(f.group);
  o[26] = PatternCode(f.pattern);
}

void EncodeKeyDef(const FileDecl& decl, const KeyDecl& k, uint8_t* o) {
  PutName(o, k.name);
  o[16] = k.attrs;
  Put16(o + 17, k.length);
  for (int i = 0; i < 4; ++i) {
    // Components are stored as indexes into the declaration's fields, with 0xff for an unused
    // place. A name that matches no field also gives 0xff here; PlanKey is what refuses it.
    int fi = k.components[i].empty() ? -1 : decl.field_index(k.components[i]);
    o[19 + i] = fi < 0 ? 0xff : static_cast<uint8_t>(fi);
  }
  o[23] = o[24] = 0;
}

}  // namespace

// Fields come first and then keys, each in declaration order, with no counts of their own: a
// reader needs the header's field_count and key_count to find the keys. Declaring the same fields
// in another order gives different bytes.
std::vector<uint8_t> EncodeDefs(const FileDecl& decl) {
  std::vector<uint8_t> out(decl.fields.size() * kFieldDefSize + decl.keys.size() * kKeyDefSize);
  uint8_t* p = out.data();
  for (const auto& f : decl.fields) {
    EncodeField(f, p);
    p += kFieldDefSize;
  }
  for (const auto& k : decl.keys) {
    EncodeKeyDef(decl, k, p);
    p += kKeyDefSize;
  }
  return out;
}

// The counts are compared before the definitions, so that a difference is named as closely as
// possible. Only the first one found is reported.
Status CompareLayout(const Header& h, std::span<const uint8_t> defs, const FileDecl& decl) {
  auto differ = [&](const std::string& what) {
    return Status(kBadLayout, "the file's layout differs from its declaration: " + what);
  };
  if (h.record_size != decl.record_size)
    return differ("record size " + std::to_string(h.record_size) + ", declared " +
                  std::to_string(decl.record_size));
  if (h.field_count != decl.fields.size())
    return differ(std::to_string(h.field_count) + " fields, declared " + std::to_string(decl.fields.size()));
  if (h.key_count != decl.keys.size())
    return differ(std::to_string(h.key_count) + " keys, declared " + std::to_string(decl.keys.size()));
  uint16_t memo_size = decl.memo ? decl.memo->size : 0;
  if (h.memo_size != memo_size) return differ("memo size");
  // Only these two attribute bits must agree; a difference in the others does not make the file
  // unusable with this declaration.
  const uint8_t want_crypto = kFileOwner | kFileEncrypted;
  if ((h.attrs & want_crypto) != (decl.attrs & want_crypto)) return differ("owner password or encryption");
  std::vector<uint8_t> mine = EncodeDefs(decl);
  // The loops below index defs by the declaration's counts, so its size must be known to match
  // before they run.
  if (mine.size() != defs.size()) return differ("definitions");
  for (size_t i = 0; i < decl.fields.size(); ++i) {
    if (std::memcmp(mine.data() + i * kFieldDefSize, defs.data() + i * kFieldDefSize, kFieldDefSize) != 0)
      return differ("field " + std::string(decl.fields[i].name) + " (stored as " +
                    std::string(StoredName(defs.data() + i * kFieldDefSize)) + ")");
  }
  size_t base = decl.fields.size() * kFieldDefSize;
  for (size_t i = 0; i < decl.keys.size(); ++i) {
    size_t at = base + i * kKeyDefSize;
    if (std::memcmp(mine.data() + at, defs.data() + at, kKeyDefSize) != 0)
      return differ("key " + std::string(decl.keys[i].name));
  }
  return Status::OK();
}

// Strings and patterns start as spaces, everything else as zero bytes. The zero fill must come
// first, as it covers the whole record.
void FreshRecord(const FileDecl& decl, std::span<uint8_t> rec) {
  std::fill(rec.begin(), rec.end(), uint8_t{0});
  for (const auto& f : decl.fields) {
    if (f.type != FieldType::kString && f.type != FieldType::kPattern) continue;
    size_t elems = 1, elem_size = 0;
    // A string inside a repeated group occurs once per element. With a group of width 30 and dim
    // 3, elem_size is 10, and a string at offset 4 is filled at 4, 14 and 24. A group with dim 0
    // counts as one element.
    if (f.group >= 0 && static_cast<size_t>(f.group) < decl.fields.size()) {
      const FieldDecl& g = decl.fields[f.group];
      elems = std::max<size_t>(g.dim, 1);
      elem_size = g.dim ? g.width / g.dim : 0;
    }
    for (size_t e = 0; e < elems; ++e) {
      size_t at = f.offset + e * elem_size;
      if (at + f.width <= rec.size()) std::fill_n(rec.begin() + at, f.width, uint8_t{' '});
    }
  }
}

// ---- keys ----------------------------------------------------------------------

namespace {
// ASCII letters, then the code page 437 letters: those with a capital in
// the code page take it; those without take their plain capital letter.
// Made when the program is compiled, so a key's bytes look it up unguarded.
constexpr std::array<uint8_t, 256> kFoldTable = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
  for (int i = 'a'; i <= 'z'; ++i) t[size_t(i)] = uint8_t(i - 32);
  const std::pair<uint8_t, uint8_t> map[] = {
      {0x81, 0x9A} /*u umlaut*/, {0x82, 0x90} /*e acute*/, {0x83, 'A'}, {0x84, 0x8E} /*a umlaut*/,
      {0x85, 'A'}, {0x86, 0x8F} /*a ring*/, {0x87, 0x80} /*c cedilla*/, {0x88, 'E'}, {0x89, 'E'},
      {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0x91, 0x92} /*ae*/, {0x93, 'O'},
      {0x94, 0x99} /*o umlaut*/, {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'}, {0xA0, 'A'},
      {0xA1, 'I'}, {0xA2, 'O'}, {0xA3, 'U'}, {0xA4, 0xA5} /*n tilde*/};
  for (auto [lo, up] : map) t[lo] = up;
  return t;
}();
}  // namespace

// One byte always gives one byte, so folding keeps a key's width. Different letters can fold to
// the same one: 0x83, 0x85 and 'a' all give 'A', and are equal in a key without case. Entries
// already in a key file were folded with this table, so changing it would leave them out of step
// with new probes.
uint8_t FoldCase(uint8_t c) { return kFoldTable[c]; }

// The order of the parts is the order in which the key sorts. On failure the plan may be partly
// filled and must be dropped, as FileState::Plan does.
Status PlanKey(const FileDecl& decl, const KeyDecl& key, KeyPlan& plan) {
  plan = KeyPlan{};
  plan.unique = key.attrs & kKeyUnique;
  plan.nocase = key.attrs & kKeyNoCase;
  plan.exclude_blank = key.attrs & kKeyExcludeBlank;
  unsigned total = 0;
  for (auto comp : key.components) {
    if (comp.empty()) continue;
    int fi = decl.field_index(comp);
    if (fi < 0)
      return Status(kBadArgument, "key " + std::string(key.name) + ": no field " + std::string(comp));
    const FieldDecl& f = decl.fields[fi];
    // This is the bounds check EncodeKey relies on: a component that passes lies wholly within a
    // record of record_size bytes.
    if (f.type == FieldType::kGroup || size_t{f.offset} + f.width > decl.record_size)
      return Status(kBadArgument, "key " + std::string(key.name) + ": field " + std::string(comp) +
                                      " cannot be a component");
    plan.parts.push_back({f.offset, f.width, f.type});
    total += f.width;
  }
  // The declared length must be the sum of the widths, since callers size the entry by it and put
  // the slot number right after it. A string of 30 and a long of 4 need a length of 34.
  if (plan.parts.empty() || total != key.length || total > 1000)
    return Status(kBadArgument, "key " + std::string(key.name) + ": length " + std::to_string(key.length) +
                                    " disagrees with its components");
  plan.length = key.length;
  return Status::OK();
}

// Encodes the parts so that comparing the bytes from the left orders them as the values do. The
// record must be at least as long as the declaration's record_size. The output is written in full
// even when the result is false.
bool EncodeKey(const KeyPlan& plan, std::span<const uint8_t> rec, uint8_t* out) {
  bool blank = true;
  uint8_t* o = out;
  for (const auto& p : plan.parts) {
    const uint8_t* v = rec.data() + p.offset;
    switch (p.type) {
      case FieldType::kByte:
        o[0] = v[0];
        if (v[0]) blank = false;
        break;
      // -1, stored as FF FF, becomes 7F FF; 0 becomes 80 00 and 1 becomes 80 01. Without the flip,
      // negative values would sort after the positive ones.
      case FieldType::kShort:
        // Signed values: big-endian with the sign bit flipped.
        o[0] = uint8_t(v[1] ^ 0x80);
        o[1] = v[0];
        if (v[0] || v[1]) blank = false;
        break;
      case FieldType::kLong: {
        const uint32_t x = Get32(v);  // stored lowest byte first
        if (x) blank = false;
        PutBE32(o, x ^ 0x80000000u);
        break;
      }
      case FieldType::kString:
      case FieldType::kPattern:
        for (size_t i = 0; i < p.width; ++i) {
          uint8_t c = v[i];
          // Zero bytes count as blank as well as spaces, so a cleared string and a space-filled
          // one are both blank, though their key bytes differ.
          if (c != ' ' && c != 0) blank = false;
          o[i] = plan.nocase ? FoldCase(c) : c;
        }
        break;
      default:  // not a key component in the suite: raw bytes
        for (size_t i = 0; i < p.width; ++i) {
          if (v[i]) blank = false;
          o[i] = v[i];
        }
        break;
    }
    o += p.width;
  }
  // One component that is not blank keeps the record in the key; it is left out only when every
  // part is blank and the key excludes blanks.
  return !(plan.exclude_blank && blank);
}

// ---- cipher ----------------------------------------------------------------------

#ifndef KOVA_FUZZ_BUILD
Status RandomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return Status(kIo, "no random bytes from the system");
  return Status::OK();
}
#else
// The fuzzing build only: the same bytes in every run, so that the files a
// fuzz target makes for itself are the same each time and an input saved
// from one run does in another what it did there.
Status RandomBytes(uint8_t* out, size_t n) {
  static uint64_t state = 0x4B4F56412D46555Aull;
  for (size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    out[i] = uint8_t(state >> 56);
  }
  return Status::OK();
}
#endif

// Success does not mean that the password is right: the derived verifier is only handed out, to be
// compared with the header's.
Status DeriveSecrets(std::string_view password, const Header& h, Secrets& out) {
  // These values come from the file and set the time and memory the derivation takes, so they are
  // bounded before the shift and the call below.
  if (h.kdf_log2n < kKdfMinLog2N || h.kdf_log2n > kKdfMaxLog2N || h.kdf_r == 0 || h.kdf_r > 16 || h.kdf_p == 0 || h.kdf_p > 4)
    return Status(kDamaged, "the file's key derivation parameters are out of bounds");
  uint8_t k[80];
  uint64_t n = uint64_t{1} << h.kdf_log2n;
  // OpenSSL refuses a derivation that needs more than maxmem, and its default limit would be too
  // low for larger n. This is scrypt's need plus 1 MiB to spare: n = 16384, r = 8 and p = 1 give
  // 16,780,288 + 1,048,576 bytes.
  uint64_t maxmem = 128 * uint64_t{h.kdf_r} * (n + uint64_t{h.kdf_p} + 2) + (1 << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(), h.salt.data(), h.salt.size(), n, h.kdf_r, h.kdf_p,
                     maxmem, k, sizeof k) != 1)
    return Status(kIo, "the key derivation failed");
  // The 80 bytes are split without overlap: 16 for the verifier, 32 for the cipher key, 32 for the
  // tag key. The verifier stored in the header thus reveals neither key.
  std::memcpy(out.verifier.data(), k, 16);
  std::memcpy(out.enc.data(), k + 16, 32);
  std::memcpy(out.mac.data(), k + 48, 32);
  OPENSSL_cleanse(k, sizeof k);
  return Status::OK();
}

// Works in place, and the same call enciphers and deciphers, as counter mode XORs the data with a
// key stream. That stream depends only on the key, domain, index and counter, so a combination
// must never be used for two different contents; this is why SealRecord takes a fresh counter each
// time.
Status Cipher(const Secrets& s, Domain d, uint32_t index, uint32_t counter, uint8_t* data, size_t n) {
  uint8_t iv[16] = {};
  iv[0] = static_cast<uint8_t>(d);
  PutBE32(iv + 4, index);
  PutBE32(iv + 8, counter);  // the last four bytes count blocks
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Status(kIo, "cipher unavailable");
  int len = 0;
  // Counter mode has no padding, so the output is as long as the input and no final call is
  // needed.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, s.enc.data(), iv) == 1 &&
            EVP_EncryptUpdate(ctx, data, &len, data, static_cast<int>(n)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? Status::OK() : Status(kIo, "cipher failed");
}

// The parts are joined with nothing between them, so the tag does not record where one ends: "ab"
// then "c" gives the same tag as "a" then "bc". Callers must keep the order and the widths fixed.
// The result is the first 8 of the 32 bytes of HMAC-SHA-256.
void Tag8(const Secrets& s, std::initializer_list<std::span<const uint8_t>> parts, uint8_t out[8]) {
  std::vector<uint8_t> msg;
  for (auto p : parts) msg.insert(msg.end(), p.begin(), p.end());
  uint8_t md[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), s.mac.data(), static_cast<int>(s.mac.size()), msg.data(), msg.size(), md, &len);
  std::memcpy(out, md, 8);
}

}  // namespace kova::files
