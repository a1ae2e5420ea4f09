// A small church in a temporary directory: the control record and the
// membership files, with helpers that add families, members, descriptions
// and donation transactions directly through the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "roster/membership.h"
#include "runtime/core/settings.h"
#include "tests/support/test_support.h"

namespace kova::roster::testing {

Settings TestSettings();

class Church {
 public:
  // Creates the files empty (the control record names "First Church" and the
  // member codes) with descriptions: dates 1 Birthday, 2 Anniversary;
  // organizations 1 Choir, 2 Youth Group; skills 1 Music.
  Church();
  ~Church();
  Church(const Church&) = delete;
  Church& operator=(const Church&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  Membership& m() { return *m_; }
  // Closes and opens the files again (what another program would see).
  void Reopen(bool batch = false);

  void Family(int number, const std::string& name, const std::string& address1 = "",
              const std::string& zip = "", const std::string& phone = "");
  void Member(int32_t number, int family, const std::string& last, const std::string& first,
              const std::string& envelope = "");
  void Date(int32_t member, int desc_no, int month, int day, int year = 0);
  void Organization(int32_t member, int desc_no);
  void Transaction(int32_t member, int type = 1);
  // Records of a file in its first key's order, each as its bytes.
  std::string Dump(DataFile& f);

 private:
  const kova::testing::TempDir tmp_{"roster"};
  const std::filesystem::path dir_ = tmp_.path();
  std::unique_ptr<Membership> m_;
};

}  // namespace kova::roster::testing
