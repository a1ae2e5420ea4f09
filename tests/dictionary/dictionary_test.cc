// The 21 declarations against the layout tables: sizes, counts, offsets, key
// lengths and attributes, checked over every file by one table.
#include "dictionary/dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kova::dictionary {
namespace {

// One row per file, compared by position with AllFiles(), so a new declaration needs its row at
// the same place. `fields` counts group entries as well as real fields.
struct Expected {
  std::string_view file_name, prefix;
  uint16_t record_size;
  size_t fields, keys;
  std::string_view memo;  // "" when none
  uint16_t memo_size;
  uint8_t memo_lines, memo_width;
};

// The table of the 21 files, in creation order. APP counts its four fields
// and the group (five entries).
constexpr Expected kExpected[] = {
    {"CTL_KOVA.DAT", "CTL", 381, 26, 1, "", 0, 0, 0},
    {"SEC_KOVA.DAT", "SEC", 43, 14, 2, "", 0, 0, 0},
    {"FAM_KOVA.DAT", "FAM", 282, 17, 2, "", 0, 0, 0},
    {"MBR_KOVA.DAT", "MBR", 289, 39, 4, "", 0, 0, 0},
    {"DAT_KOVA.DAT", "DAT", 100, 9, 3, "", 0, 0, 0},
    {"SKL_KOVA.DAT", "SKL", 97, 6, 2, "", 0, 0, 0},
    {"ORG_KOVA.DAT", "ORG", 112, 7, 3, "", 0, 0, 0},
    {"DES_KOVA.DAT", "DES", 28, 3, 1, "", 0, 0, 0},
    {"MFD_KOVA.DAT", "MFD", 76, 16, 2, "", 0, 0, 0},
    {"FND_KOVA.DAT", "FND", 102, 12, 1, "", 0, 0, 0},
    {"TRN_KOVA.DAT", "TRN", 36, 9, 2, "", 0, 0, 0},
    {"VIS_KOVA.DAT", "VIS", 8, 2, 1, "VIS:NOTES", 600, 10, 60},
    {"APP_KOVA.DAT", "APP", 366, 5, 1, "APP:COMMENTS", 1260, 18, 70},
    {"ATC_KOVA.DAT", "ATC", 26, 6, 2, "", 0, 0, 0},
    {"ATO_KOVA.DAT", "ATO", 26, 6, 3, "", 0, 0, 0},
    {"ACCT_GL.DAT", "ACC", 374, 60, 4, "", 0, 0, 0},
    {"TRAN_GL.DAT", "TRA", 112, 16, 4, "", 0, 0, 0},
    {"VEND_GL.DAT", "VEN", 200, 10, 1, "", 0, 0, 0},
    {"CHECK_GL.DAT", "CHE", 106, 16, 3, "", 0, 0, 0},
    {"FUND_GL.DAT", "FUN", 66, 7, 2, "", 0, 0, 0},
    {"BANK_GL.DAT", "BAN", 231, 15, 2, "", 0, 0, 0},
};

// Works out a field's width from its type, independently of the declared width. A packed decimal
// holds two digits to a byte and a sign in the last half byte, so 7 digits take 7 / 2 + 1 = 4
// bytes and 11 take 6. For strings and groups the declared width is the only source, so it is
// handed back as it is.
uint16_t TypeWidth(const FieldDecl& f) {
  switch (f.type) {
    case FieldType::kByte: return 1;
    case FieldType::kShort: return 2;
    case FieldType::kLong: return 4;
    case FieldType::kReal: return 8;
    case FieldType::kDecimal: return static_cast<uint16_t>(f.digits / 2 + 1);
    case FieldType::kPattern: return static_cast<uint16_t>(f.pattern.size());
    default: return f.width;  // STRING(n), GROUP
  }
}

TEST(Dictionary, EveryFileMatchesTheLayoutTables) {
  auto all = AllFiles();
  // Must stop the test on a mismatch, because the loop below indexes kExpected by position in
  // AllFiles().
  ASSERT_EQ(all.size(), std::size(kExpected));
  std::set<std::string_view> prefixes;
  for (size_t n = 0; n < all.size(); ++n) {
    const FileDecl& d = *all[n];
    const Expected& e = kExpected[n];
    SCOPED_TRACE(std::string(e.file_name));
    EXPECT_EQ(d.file_name, e.file_name);
    EXPECT_EQ(d.prefix, e.prefix);
    EXPECT_TRUE(prefixes.insert(d.prefix).second) << "prefix used twice";
    EXPECT_EQ(d.record_size, e.record_size);
    EXPECT_EQ(d.fields.size(), e.fields);
    EXPECT_EQ(d.keys.size(), e.keys);
    // A _KOVA file is named after its prefix; a _GL prefix is its first three letters.
    EXPECT_EQ(d.file_name.substr(0, 3), d.prefix);

    // Attributes: create and reclaim everywhere; owner + encrypted only CTL;
    // memo exactly where declared.
    EXPECT_TRUE(d.has(kFileCreate));
    EXPECT_TRUE(d.has(kFileReclaim));
    EXPECT_EQ(d.has(kFileOwner), d.prefix == "CTL");
    EXPECT_EQ(d.has(kFileEncrypted), d.prefix == "CTL");
    EXPECT_EQ(d.has(kFileMemo), !e.memo.empty());
    if (e.memo.empty()) {
      EXPECT_EQ(d.memo, nullptr);
    } else {
      ASSERT_NE(d.memo, nullptr);
      EXPECT_EQ(d.memo->name, e.memo);
      EXPECT_EQ(d.memo->size, e.memo_size);
      EXPECT_EQ(d.memo->lines, e.memo_lines);
      EXPECT_EQ(d.memo->width, e.memo_width);
      // The memo size is the full text area: 10 lines of 60 make 600, and 18 lines of 70 make
      // 1260.
      EXPECT_EQ(d.memo->lines * d.memo->width, d.memo->size);
    }

    // Fields packed in record order; every byte owned by exactly one field
    // or group element.
    std::vector<int> owners(d.record_size, 0);
    // Shared by the fields and the keys of one file, so a key may not take a field's name either.
    std::set<std::string_view> names;
    // The offset at which the next entry outside a group must start; at the end it must equal the
    // record size.
    uint16_t next = 0;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const FieldDecl& f = d.fields[i];
      SCOPED_TRACE(std::string(f.name.empty() ? "(group)" : f.name));
      EXPECT_EQ(f.width, TypeWidth(f));
      // A group entry moves `next` past all its elements at once, and its members then leave
      // `next` alone. In APP the group starts at 4 and is 360 wide, so the next ungrouped field
      // starts at 364.
      if (f.type == FieldType::kGroup) {
        EXPECT_EQ(f.offset, next);
        // Stops here on zero, since the dimension is a divisor in the next check and again for
        // each member.
        ASSERT_GT(f.dim, 0);
        EXPECT_EQ(f.width % f.dim, 0);
        next = static_cast<uint16_t>(f.offset + f.width);
        continue;  // its bytes are owned by its members' elements
      }
      EXPECT_LE(f.name.size(), 16u);
      EXPECT_EQ(f.name.substr(0, 4), std::string(d.prefix) + ":");
      EXPECT_TRUE(names.insert(f.name).second) << "field name used twice";
      // An even count would leave half a byte unused: 6 and 7 digits both pack into 4 bytes.
      if (f.type == FieldType::kDecimal) {
        EXPECT_EQ(f.digits % 2, 1) << "t is odd";
      }
      // `group` is the index of the group's entry in the same field list, negative for a field
      // outside any group. A member's offset is that of its first occurrence, so it must lie
      // wholly within the first element.
      if (f.group >= 0) {
        const FieldDecl& g = d.fields[static_cast<size_t>(f.group)];
        ASSERT_EQ(g.type, FieldType::kGroup);
        const int element = g.width / g.dim;
        EXPECT_GE(f.offset, g.offset);
        EXPECT_LE(f.offset + f.width, g.offset + element);
        // Marks the member's bytes in every element, one element width apart: for APP 360 / 18 =
        // 20, so a member at 4 also owns bytes from 24, 44 and so on. at() throws on an offset
        // outside the record instead of writing past the vector.
        for (int k = 0; k < g.dim; ++k)
          for (int b = 0; b < f.width; ++b) ++owners.at(f.offset + k * element + b);
      } else {
        EXPECT_EQ(f.offset, next) << "offset is the sum of the widths before it";
        next = static_cast<uint16_t>(f.offset + f.width);
        for (int b = 0; b < f.width; ++b) ++owners.at(f.offset + b);
      }
    }
    EXPECT_EQ(next, d.record_size) << "record size is the end of the last field";
    // A count of 0 is a gap no field covers, and 2 or more means that fields overlap; the offset
    // checks alone would miss both inside a group.
    for (size_t b = 0; b < owners.size(); ++b) EXPECT_EQ(owners[b], 1) << "byte " << b;

    // Keys: 1..4 existing components, in place, no REAL/DECIMAL/pattern,
    // length the sum of the component widths.
    for (const KeyDecl& k : d.keys) {
      SCOPED_TRACE(std::string(k.name));
      EXPECT_LE(k.name.size(), 16u);
      EXPECT_EQ(k.name.substr(0, 4), std::string(d.prefix) + ":");
      EXPECT_TRUE(names.insert(k.name).second) << "key name used twice";
      int sum = 0;
      size_t used = 0;
      for (size_t c = 0; c < k.components.size(); ++c) {
        // Empty names are unused places in the component list. They may only come last: with the
        // first and third filled, c is 2 while used is 1, and the check below fails.
        if (k.components[c].empty()) continue;
        EXPECT_EQ(c, used) << "components are given without gaps";
        ++used;
        int fi = d.field_index(k.components[c]);
        // A name that is no field of this file gives a negative index, which must not reach the
        // lookup below.
        ASSERT_GE(fi, 0) << k.components[c];
        const FieldDecl& f = d.fields[static_cast<size_t>(fi)];
        EXPECT_TRUE(f.type == FieldType::kByte || f.type == FieldType::kShort ||
                    f.type == FieldType::kLong || f.type == FieldType::kString)
            << k.components[c];
        sum += f.width;
      }
      EXPECT_GE(used, 1u);
      EXPECT_EQ(k.length, sum);
    }
  }
}

// The key attribute combinations, as the key attribute table lists them.
TEST(Dictionary, KeyAttributesFollowTheCombinationTable) {
  // Keyed by the whole attribute byte, so a key with one bit too many or too few fails just like
  // one in the wrong row.
  const std::map<uint8_t, std::vector<std::string_view>> combos = {
      {kKeyUnique | kKeyNoCase,
       {"ATC:KEY2", "ATO:KEY", "CTL:CHCKEY1", "DAT:KEY", "DES:DESKEY1", "FAM:KEY1", "FND:CHDKEY1",
        "MBR:CHMKEY1", "MFD:KEY", "ORG:KEY", "SEC:KEY", "SEC:KEY2", "SKL:KEY", "ACC:KEY",
        "VEN:KEY", "CHE:KEY", "FUN:KEY", "BAN:KEY", "BAN:KEY2"}},
      {kKeyNoCase,
       {"ATC:KEY", "ATO:KEY2", "ATO:KEY3", "DAT:KEY2", "DAT:KEY3", "MBR:KEY4", "MFD:KEY2",
        "ORG:KEY2", "ORG:KEY3", "SKL:KEY2", "TRN:CHTKEY1", "TRN:CHTKEY2", "VIS:KEY", "ACC:KEY2",
        "ACC:KEY3", "ACC:KEY4", "TRA:KEY", "TRA:KEY2", "TRA:KEY3", "TRA:KEY4", "CHE:KEY2",
        "CHE:KEY3", "FUN:KEY2"}},
      {kKeyUnique | kKeyExcludeBlank, {"APP:DATE_KEY"}},
      {kKeyNoCase | kKeyExcludeBlank, {"FAM:KEY2", "MBR:CHMKEY2", "MBR:CHMKEY3"}},
  };
  // Gathers the keys of all files in one map; this works because every key name starts with its
  // file's own prefix.
  std::map<std::string_view, uint8_t> declared;
  for (const FileDecl* d : AllFiles())
    for (const KeyDecl& k : d->keys) declared[k.name] = k.attrs;
  size_t listed = 0;
  for (const auto& [attrs, keys] : combos) {
    for (std::string_view k : keys) {
      ++listed;
      // Must come before declared[k], which would insert a missing name and so change the size
      // compared at the end.
      ASSERT_TRUE(declared.count(k)) << k;
      EXPECT_EQ(declared[k], attrs) << k;
    }
  }
  // Every listed key was found above, so equal counts leave no declared key unlisted, provided the
  // table names none twice. The rows hold 19, 23, 1 and 3 keys, 46 in all, which is also the sum
  // of the key counts in kExpected.
  EXPECT_EQ(listed, declared.size()) << "every key is in the table";
}

// Types and shapes that the offsets alone would not catch.
TEST(Dictionary, TypesOfNotableFields) {
  // Digits and places are 0 for every type but DECIMAL, and the test holds the declarations to
  // that as well.
  struct Case {
    std::string_view field;
    FieldType type;
    uint8_t digits, places;
  };
  const Case cases[] = {
      {"MBR:PLEDGE_AMT", FieldType::kDecimal, 7, 2},   {"MBR:CONT_YTD", FieldType::kDecimal, 9, 2},
      {"FND:LY_CONT_4", FieldType::kDecimal, 11, 2},   {"VEN:PHONE", FieldType::kDecimal, 11, 0},
      {"BAN:FAX", FieldType::kDecimal, 11, 0},         {"TRN:AMOUNT", FieldType::kDecimal, 7, 2},
      {"TRA:DR_AMOUNT", FieldType::kDecimal, 9, 2},    {"CHE:AMOUNT", FieldType::kDecimal, 9, 2},
      {"MBR:VISIT_DATE", FieldType::kReal, 0, 0},      {"MBR:JOIN_DATE", FieldType::kReal, 0, 0},
      {"FAM:PHONE_NO", FieldType::kPattern, 0, 0},     {"FAM:ALTPHONE", FieldType::kPattern, 0, 0},
      {"MBR:WORKPHONE", FieldType::kPattern, 0, 0},    {"ATO:DESC_NO", FieldType::kByte, 0, 0},
      {"DES:DESC_NO", FieldType::kShort, 0, 0},        {"BAN:NUM", FieldType::kByte, 0, 0},
      {"CTL:COUNTER", FieldType::kShort, 0, 0},        {"CTL:CURRENT_YEAR", FieldType::kLong, 0, 0},
  };
  for (const Case& c : cases) {
    // The first three letters of a field name are its file's prefix, so MBR:CONT_YTD leads to the
    // member file.
    const FileDecl* d = FindPrefix(c.field.substr(0, 3));
    ASSERT_NE(d, nullptr) << c.field;
    int i = d->field_index(c.field);
    ASSERT_GE(i, 0) << c.field;
    const FieldDecl& f = d->fields[static_cast<size_t>(i)];
    EXPECT_EQ(f.type, c.type) << c.field;
    EXPECT_EQ(f.digits, c.digits) << c.field;
    EXPECT_EQ(f.places, c.places) << c.field;
    if (c.type == FieldType::kPattern) {
      EXPECT_EQ(f.pattern, "(###) ###-####");
    }
  }
  // The appointment slots: 18 elements of 20 bytes from offset 4.
  const FieldDecl& g = kApp.fields[1];
  EXPECT_EQ(g.type, FieldType::kGroup);
  EXPECT_EQ(g.dim, 18);
  EXPECT_EQ(g.width, 360);
  const FieldDecl& slot = kApp.fields[static_cast<size_t>(kApp.field_index("APP:APPOINTMENT"))];
  // Index 1 is the group entry checked just above, which ties this field to it.
  EXPECT_EQ(slot.group, 1);
  // The last of the 18 elements starts 17 * 20 = 340 bytes after the first, so 344 puts the first
  // at offset 4.
  EXPECT_EQ(slot.offset + 17 * 20, 344);
}

TEST(Dictionary, MenuControlFileSharesTheTablesWithoutCreate) {
  EXPECT_FALSE(kCtlMenu.has(kFileCreate));
  // Adding the create bit must give exactly the attributes of kCtl, so no other attribute may
  // differ.
  EXPECT_EQ(kCtlMenu.attrs | kFileCreate, kCtl.attrs);
  // Comparing addresses rather than contents shows that both declarations use the same arrays, so
  // a changed field or key reaches both.
  EXPECT_EQ(kCtlMenu.fields.data(), kCtl.fields.data());
  EXPECT_EQ(kCtlMenu.keys.data(), kCtl.keys.data());
  EXPECT_EQ(kCtlMenu.record_size, kCtl.record_size);
  EXPECT_EQ(kCtlMenu.file_name, kCtl.file_name);
}

TEST(Dictionary, GroupsAndLookups) {
  // Keeps the indexes into AllFiles() below within range. The membership files come first and the
  // ledger files follow from index 15, so adding a membership file means changing that number too.
  ASSERT_EQ(kMembershipDonationFiles.size() + kFundAccountingFiles.size(), AllFiles().size());
  for (size_t i = 0; i < kMembershipDonationFiles.size(); ++i)
    EXPECT_EQ(kMembershipDonationFiles[i], AllFiles()[i]);
  for (size_t i = 0; i < kFundAccountingFiles.size(); ++i)
    EXPECT_EQ(kFundAccountingFiles[i], AllFiles()[15 + i]);
  for (const FileDecl* d : kFundAccountingFiles) EXPECT_TRUE(d->file_name.ends_with("_GL.DAT"));

  // Lookups ignore case but need the whole name with its extension, and give null when nothing
  // matches. Comparing addresses also tells apart the close prefixes TRA and TRN.
  EXPECT_EQ(FindFile("ACCT_GL.DAT"), &kAcct);
  EXPECT_EQ(FindFile("check_gl.dat"), &kCheck);
  EXPECT_EQ(FindFile("ACCT_GL"), nullptr);
  EXPECT_EQ(FindPrefix("TRA"), &kTran);
  EXPECT_EQ(FindPrefix("trn"), &kTrn);
  EXPECT_EQ(FindPrefix("XYZ"), nullptr);
}

}  // namespace
}  // namespace kova::dictionary
