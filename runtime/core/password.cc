#include "runtime/core/password.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace kova {
namespace {

// Digits and upper-case letters without I, L, O and U: no two look alike.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static_assert(kAlphabet.size() == 32);

constexpr uint64_t kScryptN = uint64_t{1} << 13;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
constexpr uint64_t kScryptMaxMem = uint64_t{32} << 20;
// Keeps these digests apart from anything else derived from the same secret.
constexpr std::string_view kSaltLabel = "KOVA user password digest 1:";

}  // namespace

std::string FoldUserPassword(std::string_view typed) {
  std::string s(typed.substr(0, kUserPasswordWidth));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Status DigestUserPassword(std::string_view typed, std::string_view installation_secret,
                          std::string* digest) {
  digest->clear();
  const std::string folded = FoldUserPassword(typed);
  std::string salt(kSaltLabel);
  salt.append(installation_secret);
  std::array<unsigned char, 5> out{};  // 40 bits: 8 characters of 5 bits
  if (EVP_PBE_scrypt(folded.data(), folded.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), kScryptN,
                     kScryptR, kScryptP, kScryptMaxMem, out.data(), out.size()) != 1)
    return Status(kIo, "the password digest could not be computed");
  uint64_t bits = 0;
  for (unsigned char b : out) bits = (bits << 8) | b;
  std::string d(kUserPasswordWidth, ' ');
  for (size_t i = kUserPasswordWidth; i-- > 0;) {
    d[i] = kAlphabet[bits & 31];
    bits >>= 5;
  }
  *digest = std::move(d);
  return Status::OK();
}

}  // namespace kova
