// The data dictionary: the declarations of the suite's 21 record files as
// constant tables, one line per field and one per key, in record order.
//
// Offsets are written out as the layout tables give them (the dictionary test
// checks each against the sum of the widths before it). A member of a
// dimensioned group carries the record offset of its element 1; element i
// lies (i - 1) x element size further on.
//
// The initializer declares every file with the create attribute (AllFiles()).
// The menu declares only the control file, without it (kCtlMenu), over the
// same field and key tables.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "runtime/core/decl.h"

namespace kova::dictionary {

// ---------------------------------------------------------------- builders

namespace build {
// For the fixed-size types the width follows from the type, so a table line gives just the name
// and the zero-based offset of the field in the record.
constexpr FieldDecl Byte(std::string_view n, uint16_t at) { return {n, FieldType::kByte, 1, at}; }
constexpr FieldDecl Short(std::string_view n, uint16_t at) { return {n, FieldType::kShort, 2, at}; }
constexpr FieldDecl Long(std::string_view n, uint16_t at) { return {n, FieldType::kLong, 4, at}; }
constexpr FieldDecl Real(std::string_view n, uint16_t at) { return {n, FieldType::kReal, 8, at}; }
// The width comes before the offset. Both are uint16_t, so swapping them still compiles and
// silently describes another layout.
constexpr FieldDecl Str(std::string_view n, uint16_t width, uint16_t at) {
  return {n, FieldType::kString, width, at};
}
// DECIMAL(t,d): t div 2 + 1 bytes.
constexpr FieldDecl Dec(std::string_view n, uint8_t t, uint8_t d, uint16_t at) {
  // Two digits share a byte: t = 7 gives 4 bytes, t = 9 gives 5 and t = 11 gives 6. The cast is
  // needed because t / 2 + 1 is an int, which a braced initializer will not narrow by itself.
  return {n, FieldType::kDecimal, static_cast<uint16_t>(t / 2 + 1), at, t, d};
}
// The telephone pattern, declared "p(###) ###-####p": 14 characters as shown.
inline constexpr std::string_view kPhonePattern = kTelephonePattern;
// The width 14 counts "(###) ###-####" without the two p marks around it. The two zeros fill the
// places where Dec() puts its digits and decimals, so that the pattern lands in the member after
// them.
constexpr FieldDecl Phone(std::string_view n, uint16_t at) {
  return {n, FieldType::kPattern, 14, at, 0, 0, kPhonePattern};
}
// The stored width is that of the whole group: 20 bytes x 18 elements = 360. The empty braces
// stand where Phone() passes its pattern, so that dim reaches the member behind it.
constexpr FieldDecl Group(std::string_view n, uint16_t element, uint16_t dim, uint16_t at) {
  return {n, FieldType::kGroup, static_cast<uint16_t>(element * dim), at, 0, 0, {}, dim};
}
// Takes a copy of a finished field and marks it as belonging to a group. `group` is the zero-based
// index of the group's line in the same kFields table, so inserting a line ahead of the group
// means changing that index too.
constexpr FieldDecl Member(FieldDecl f, int8_t group) {
  f.group = group;
  return f;
}
// These names combine the key and file flags that the tables below use again and again. A "Dup"
// name simply leaves kKeyUnique out; there is no flag of its own for duplicates.
inline constexpr uint8_t kUniqueNoCase = kKeyUnique | kKeyNoCase;
inline constexpr uint8_t kDupNoCase = kKeyNoCase;
// Differs from kDupNoCase by the exclude-blank flag. It is used on text keys: the sort name, the
// member's name and the envelope number.
inline constexpr uint8_t kDupNoCaseNoBlank = kKeyNoCase | kKeyExcludeBlank;
// Has no kKeyNoCase. Its one user is APP:DATE_KEY, whose single part is a long, so letter case
// plays no part there.
inline constexpr uint8_t kUniqueNoBlank = kKeyUnique | kKeyExcludeBlank;
// The base attributes of every file but the control file, which spells out its own set in
// kCtlAttrs. The two files with a memo add kFileMemo to it.
inline constexpr uint8_t kCreateReclaim = kFileCreate | kFileReclaim;
}  // namespace build

// ---------------------------------------------------------------- CTL
namespace ctl {
using namespace build;
// Fields follow each other without padding, so a short may start at an odd offset, as CTL:COUNTER
// does at 1. The last field starts at 380 and is 1 byte wide, which gives the record length 381 in
// kCtl. CTL:NOTICE must stay 48 wide to hold the notice line, whose length is asserted in
// dataseed/notice.h.
inline constexpr std::array kFields{
    Byte("CTL:CHURCH_NO", 0),
    Short("CTL:COUNTER", 1),
    Str("CTL:RESERVED1", 1, 3),
    Str("CTL:NAME", 50, 4),
    Str("CTL:ADDRESS1", 40, 54),
    Str("CTL:ADDRESS2", 40, 94),
    Str("CTL:ADDRESS3", 40, 134),
    Str("CTL:PASTOR", 40, 174),
    Short("CTL:QUARTER_CD", 214),
    Str("CTL:PRINTFLAG", 1, 216),
    Str("CTL:RESERVED2", 9, 217),
    Str("CTL:NOTICE", 48, 226),
    Str("CTL:SECURITY", 1, 274),
    Str("CTL:STATEMENTCD", 1, 275),
    Long("CTL:CURRENT_YEAR", 276),
    Long("CTL:CASH_YEAR", 280),
    Byte("CTL:CASH_MONTH", 284),
    Str("CTL:MEM1DESC", 12, 285),
    Str("CTL:MEM2DESC", 12, 297),
    Str("CTL:MEM5DESC", 12, 309),
    Str("CTL:MEM10DESC", 12, 321),
    Str("CTL:ATDESC1", 15, 333),
    Str("CTL:ATDESC2", 15, 348),
    Str("CTL:ATDESC3", 15, 363),
    Short("CTL:USERS", 378),
    Str("CTL:NETWORK", 1, 380),
};
// A key line gives the name, the parts in order of significance, the key length and the flags. The
// length is the sum of the widths of the parts, here one byte, and has to be changed by hand when
// a part changes.
inline constexpr std::array kKeys{
    KeyDecl{"CTL:CHCKEY1", {"CTL:CHURCH_NO"}, 1, kUniqueNoCase},
};
}  // namespace ctl

// ---------------------------------------------------------------- SEC
namespace sec {
using namespace build;
// Ten one-character fields close the record, from offset 33 to 42, so the length is 43. Inserting
// one among them moves every offset after it.
inline constexpr std::array kFields{
    Str("SEC:LAST_NAME", 12, 0),
    Str("SEC:FIRST_NAME", 10, 12),
    Str("SEC:USERINITS", 3, 22),
    Str("SEC:PASSWORD", 8, 25),
    Str("SEC:MEMBERSHIP", 1, 33),
    Str("SEC:DONATION", 1, 34),
    Str("SEC:ATTENDANCE", 1, 35),
    Str("SEC:VISITATION", 1, 36),
    Str("SEC:CASH_DISB", 1, 37),
    Str("SEC:SETUP", 1, 38),
    Str("SEC:REPORTS", 1, 39),
    Str("SEC:MAILING", 1, 40),
    Str("SEC:AP", 1, 41),
    Str("SEC:SERMON", 1, 42),
};
// The first key is 12 + 10 = 22 bytes over two neighbouring fields. Both keys are declared unique.
inline constexpr std::array kKeys{
    KeyDecl{"SEC:KEY", {"SEC:LAST_NAME", "SEC:FIRST_NAME"}, 22, kUniqueNoCase},
    KeyDecl{"SEC:KEY2", {"SEC:PASSWORD"}, 8, kUniqueNoCase},
};
}  // namespace sec

// ---------------------------------------------------------------- FAM
namespace fam {
using namespace build;
// Each telephone takes 14 bytes: 150 + 14 = 164, where FAM:ROUTE_NO starts, and 267 + 14 = 281,
// where FAM:PURGE starts. That last byte makes the record 282 long.
inline constexpr std::array kFields{
    Short("FAM:FAMILY_NO", 0),
    Str("FAM:LAST_NAME", 30, 2),
    Str("FAM:SORTNAME", 12, 32),
    Str("FAM:ADDRESS1", 32, 44),
    Str("FAM:ADDRESS2", 32, 76),
    Str("FAM:ADDRESS3", 32, 108),
    Str("FAM:ZIP_CODE", 10, 140),
    Phone("FAM:PHONE_NO", 150),
    Short("FAM:ROUTE_NO", 164),
    Str("FAM:STATUS_CD", 1, 166),
    Short("FAM:ALT_FAM_NUM", 167),
    Short("FAM:RELATION_NUM", 169),
    Str("FAM:ALTADDRESS1", 32, 171),
    Str("FAM:ALTADDRESS2", 32, 203),
    Str("FAM:ALTADDRESS3", 32, 235),
    Phone("FAM:ALTPHONE", 267),
    Str("FAM:PURGE", 1, 281),
};
// The number identifies a family. The sort name may repeat, and it carries the exclude-blank flag.
inline constexpr std::array kKeys{
    KeyDecl{"FAM:KEY1", {"FAM:FAMILY_NO"}, 2, kUniqueNoCase},
    KeyDecl{"FAM:KEY2", {"FAM:SORTNAME"}, 12, kDupNoCaseNoBlank},
};
}  // namespace fam

// ---------------------------------------------------------------- MBR
namespace mbr {
using namespace build;
// MBR:FAMILY_NO is a short like FAM:FAMILY_NO, so the two can be matched directly. Dates come in
// two forms here: VISIT_DATE and JOIN_DATE are 8-byte reals, LAST_DONATE and LAST_ATTEND are
// 4-byte longs, so they cannot be read the same way. PLEDGE_AMT has 7 digits and takes 4 bytes
// (226 to 229), while the CONT and LY_CONT amounts have 9 digits and take 5 each.
inline constexpr std::array kFields{
    Long("MBR:MEMBER_NO", 0),
    Short("MBR:FAMILY_NO", 4),
    Str("MBR:LAST_NAME", 15, 6),
    Str("MBR:FIRST_NAME", 12, 21),
    Str("MBR:MIDDLE_INIT", 1, 33),
    Str("MBR:TITLE", 6, 34),
    Str("MBR:MARRIAGE_CD", 1, 40),
    Str("MBR:SEX_CD", 1, 41),
    Str("MBR:MEMBER_CD1", 1, 42),
    Str("MBR:MEMBER_CD2", 2, 43),
    Str("MBR:MEMBER_CD5", 5, 45),
    Str("MBR:MEMBER_CD10", 10, 50),
    Str("MBR:LABEL_CD", 1, 60),
    Str("MBR:LABEL_SORT", 10, 61),
    Str("MBR:SHUTIN_CD", 1, 71),
    Real("MBR:VISIT_DATE", 72),
    Byte("MBR:VISIT_ROUTE", 80),
    Real("MBR:JOIN_DATE", 81),
    Str("MBR:RELATION", 12, 89),
    Str("MBR:EMPLOYER", 20, 101),
    Phone("MBR:WORKPHONE", 121),
    Str("MBR:OCCUPATION", 20, 135),
    Str("MBR:COMMENTS", 60, 155),
    Str("MBR:ENVELOPE_NO", 10, 215),
    Str("MBR:COMBINE", 1, 225),
    Dec("MBR:PLEDGE_AMT", 7, 2, 226),
    Dec("MBR:CONT_1", 9, 2, 230),
    Dec("MBR:CONT_2", 9, 2, 235),
    Dec("MBR:CONT_3", 9, 2, 240),
    Dec("MBR:CONT_4", 9, 2, 245),
    Dec("MBR:CONT_QTD", 9, 2, 250),
    Dec("MBR:CONT_YTD", 9, 2, 255),
    Dec("MBR:LY_CONT_1", 9, 2, 260),
    Dec("MBR:LY_CONT_2", 9, 2, 265),
    Dec("MBR:LY_CONT_3", 9, 2, 270),
    Dec("MBR:LY_CONT_4", 9, 2, 275),
    Str("MBR:PURGE", 1, 280),
    Long("MBR:LAST_DONATE", 281),
    Long("MBR:LAST_ATTEND", 285),
};
// CHMKEY2 is 15 + 12 = 27 bytes, last name first. KEY4 allows duplicates, since several members
// can carry one family number, and unlike the two keys before it, it does not set the
// exclude-blank flag.
inline constexpr std::array kKeys{
    KeyDecl{"MBR:CHMKEY1", {"MBR:MEMBER_NO"}, 4, kUniqueNoCase},
    KeyDecl{"MBR:CHMKEY2", {"MBR:LAST_NAME", "MBR:FIRST_NAME"}, 27, kDupNoCaseNoBlank},
    KeyDecl{"MBR:CHMKEY3", {"MBR:ENVELOPE_NO"}, 10, kDupNoCaseNoBlank},
    KeyDecl{"MBR:KEY4", {"MBR:FAMILY_NO"}, 2, kDupNoCase},
};
}  // namespace mbr

// ---------------------------------------------------------------- DES
namespace des {
using namespace build;
// REC_TYPE and DESC_NO recur as DES_REC_TYPE and DESC_NO in the DAT, ORG, SKL and ATO records. The
// first three keep the same types as here, so a change of type has to be made in all of them.
inline constexpr std::array kFields{
    Byte("DES:REC_TYPE", 0),
    Short("DES:DESC_NO", 1),
    Str("DES:DESC", 25, 3),
};
// The length is 1 + 2 = 3. The type is part of the unique key, so the same DESC_NO may occur once
// under each REC_TYPE.
inline constexpr std::array kKeys{
    KeyDecl{"DES:DESKEY1", {"DES:REC_TYPE", "DES:DESC_NO"}, 3, kUniqueNoCase},
};
}  // namespace des

// ---------------------------------------------------------------- DAT
namespace dat {
using namespace build;
// The date is held as three separate bytes, not as one long, which lets a key use the month and
// day without the year. Three comments of 30 bytes from offset 10 bring the record to 100.
inline constexpr std::array kFields{
    Long("DAT:MEMBER_NO", 0),
    Byte("DAT:DES_REC_TYPE", 4),
    Short("DAT:DESC_NO", 5),
    Byte("DAT:MM", 7),
    Byte("DAT:DD", 8),
    Byte("DAT:YY", 9),
    Str("DAT:COMMENTS", 30, 10),
    Str("DAT:COMMENTS2", 30, 40),
    Str("DAT:COMMENTS3", 30, 70),
};
// KEY is 4 + 1 + 2 = 7 bytes and allows one record for a member, type and number together. KEY2
// leaves DAT:YY out, so equal days of different years stand side by side. KEY3 is 1 + 2 + 1 = 4
// bytes.
inline constexpr std::array kKeys{
    KeyDecl{"DAT:KEY", {"DAT:MEMBER_NO", "DAT:DES_REC_TYPE", "DAT:DESC_NO"}, 7, kUniqueNoCase},
    KeyDecl{"DAT:KEY2", {"DAT:MM", "DAT:DD"}, 2, kDupNoCase},
    KeyDecl{"DAT:KEY3", {"DAT:DES_REC_TYPE", "DAT:DESC_NO", "DAT:MM"}, 4, kDupNoCase},
};
}  // namespace dat

// ---------------------------------------------------------------- ORG
namespace org {
using namespace build;
// The first 7 bytes are laid out as in DAT and SKL. NAMESORT is stored in this record so that KEY3
// can order by it, because a key is built from fields of its own file.
inline constexpr std::array kFields{
    Long("ORG:MEMBER_NO", 0),
    Byte("ORG:DES_REC_TYPE", 4),
    Short("ORG:DESC_NO", 5),
    Str("ORG:NAMESORT", 15, 7),
    Str("ORG:COMMENTS", 30, 22),
    Str("ORG:COMMENTS2", 30, 52),
    Str("ORG:COMMENTS3", 30, 82),
};
// KEY2 holds the same three parts as the unique KEY in another order, so its values cannot repeat
// either, although it is declared to allow duplicates. It serves reading by type and number first.
// KEY3 is 1 + 2 + 15 = 18 bytes.
inline constexpr std::array kKeys{
    KeyDecl{"ORG:KEY", {"ORG:MEMBER_NO", "ORG:DES_REC_TYPE", "ORG:DESC_NO"}, 7, kUniqueNoCase},
    KeyDecl{"ORG:KEY2", {"ORG:DES_REC_TYPE", "ORG:DESC_NO", "ORG:MEMBER_NO"}, 7, kDupNoCase},
    KeyDecl{"ORG:KEY3", {"ORG:DES_REC_TYPE", "ORG:DESC_NO", "ORG:NAMESORT"}, 18, kDupNoCase},
};
}  // namespace org

// ---------------------------------------------------------------- SKL
namespace skl {
using namespace build;
// The ORG layout without the 15-byte NAMESORT, so the comments start at 7 instead of 22 and the
// record is 112 - 15 = 97 bytes long.
inline constexpr std::array kFields{
    Long("SKL:MEMBER_NO", 0),
    Byte("SKL:DES_REC_TYPE", 4),
    Short("SKL:DESC_NO", 5),
    Str("SKL:COMMENTS", 30, 7),
    Str("SKL:COMMENTS2", 30, 37),
    Str("SKL:COMMENTS3", 30, 67),
};
// Both keys cover the same 7 bytes: one leads with the member, the other with the type and number,
// to list the members under them.
inline constexpr std::array kKeys{
    KeyDecl{"SKL:KEY", {"SKL:MEMBER_NO", "SKL:DES_REC_TYPE", "SKL:DESC_NO"}, 7, kUniqueNoCase},
    KeyDecl{"SKL:KEY2", {"SKL:DES_REC_TYPE", "SKL:DESC_NO", "SKL:MEMBER_NO"}, 7, kDupNoCase},
};
}  // namespace skl

// ---------------------------------------------------------------- FND
namespace fnd {
using namespace build;
// Ten amounts of 11 digits, 6 bytes each, follow from offset 42: 42 + 10 x 6 = 102, the record
// length. They are wider than the 9-digit amounts of MBR and MFD.
inline constexpr std::array kFields{
    Short("FND:FUND_NO", 0),
    Str("FND:DESCRIPTION", 40, 2),
    Dec("FND:CONT_1", 11, 2, 42),
    Dec("FND:CONT_2", 11, 2, 48),
    Dec("FND:CONT_3", 11, 2, 54),
    Dec("FND:CONT_4", 11, 2, 60),
    Dec("FND:CONT_QTD", 11, 2, 66),
    Dec("FND:CONT_YTD", 11, 2, 72),
    Dec("FND:LY_CONT_1", 11, 2, 78),
    Dec("FND:LY_CONT_2", 11, 2, 84),
    Dec("FND:LY_CONT_3", 11, 2, 90),
    Dec("FND:LY_CONT_4", 11, 2, 96),
};
// FND:FUND_NO is a short, as are MFD:FUND_NO and TRN:FUND_NO, which can therefore be matched with
// it.
inline constexpr std::array kKeys{
    KeyDecl{"FND:CHDKEY1", {"FND:FUND_NO"}, 2, kUniqueNoCase},
};
}  // namespace fnd

// ---------------------------------------------------------------- MFD
namespace mfd {
using namespace build;
// One record joins a member with a fund. Fourteen amounts of 5 bytes start at offset 6: 6 + 14 x 5
// = 76, the record length.
inline constexpr std::array kFields{
    Long("MFD:MEMBER_NO", 0),
    Short("MFD:FUND_NO", 4),
    Dec("MFD:YR_PLEDGE", 9, 2, 6),
    Dec("MFD:LF_PLEDGE", 9, 2, 11),
    Dec("MFD:NY_PLEDGE", 9, 2, 16),
    Dec("MFD:LY_PLEDGE", 9, 2, 21),
    Dec("MFD:CONT_1", 9, 2, 26),
    Dec("MFD:CONT_2", 9, 2, 31),
    Dec("MFD:CONT_3", 9, 2, 36),
    Dec("MFD:CONT_4", 9, 2, 41),
    Dec("MFD:QTD", 9, 2, 46),
    Dec("MFD:YTD", 9, 2, 51),
    Dec("MFD:LY_CONT_1", 9, 2, 56),
    Dec("MFD:LY_CONT_2", 9, 2, 61),
    Dec("MFD:LY_CONT_3", 9, 2, 66),
    Dec("MFD:LY_CONT_4", 9, 2, 71),
};
// KEY is 4 + 2 = 6 bytes and allows one record for a member and fund. KEY2 reaches the same
// records by fund alone, so it has to allow duplicates.
inline constexpr std::array kKeys{
    KeyDecl{"MFD:KEY", {"MFD:MEMBER_NO", "MFD:FUND_NO"}, 6, kUniqueNoCase},
    KeyDecl{"MFD:KEY2", {"MFD:FUND_NO"}, 2, kDupNoCase},
};
}  // namespace mfd

// ---------------------------------------------------------------- TRN
namespace trn {
using namespace build;
// TRN:AMOUNT has 7 digits with 2 decimals, so 99999.99 is the largest it holds, in 4 bytes from 14
// to 17. The CONT totals in MBR and MFD have two digits more.
inline constexpr std::array kFields{
    Byte("TRN:TRANS_TYPE", 0),
    Long("TRN:TRANS_DATE", 1),
    Long("TRN:MEMBER_NO", 5),
    Short("TRN:FUND_NO", 9),
    Str("TRN:USERID", 3, 11),
    Dec("TRN:AMOUNT", 7, 2, 14),
    Long("TRN:POST_DATE", 18),
    Long("TRN:POST_TIME", 22),
    Str("TRN:REFERENCE", 10, 26),
};
// Neither key is unique, so a key value alone need not pick out a single transaction. The parts do
// not stand in record order: CHTKEY1 takes FUND_NO (offset 9) before TRANS_DATE (offset 1), so the
// key must be put together from its parts and cannot be copied as one run of bytes. The lengths
// are 1 + 2 + 4 = 7 and 1 + 4 + 4 + 2 = 11.
inline constexpr std::array kKeys{
    KeyDecl{"TRN:CHTKEY1", {"TRN:TRANS_TYPE", "TRN:FUND_NO", "TRN:TRANS_DATE"}, 7, kDupNoCase},
    KeyDecl{"TRN:CHTKEY2", {"TRN:TRANS_TYPE", "TRN:MEMBER_NO", "TRN:TRANS_DATE", "TRN:FUND_NO"},
            11, kDupNoCase},
};
}  // namespace trn

// ---------------------------------------------------------------- ATC
namespace atc {
using namespace build;
// LAST_NAME is a copy as wide as MBR:LAST_NAME (15), kept in the record so that a key can sort by
// it.
inline constexpr std::array kFields{
    Long("ATC:DATE", 0),
    Long("ATC:MEMBER_NO", 4),
    Str("ATC:LAST_NAME", 15, 8),
    Str("ATC:ATSTAT1", 1, 23),
    Str("ATC:ATSTAT2", 1, 24),
    Str("ATC:ATSTAT3", 1, 25),
};
// KEY is 4 + 15 = 19 bytes and allows duplicates, since two members may share a last name on one
// date. KEY2, the member and the date, is the one that is unique.
inline constexpr std::array kKeys{
    KeyDecl{"ATC:KEY", {"ATC:DATE", "ATC:LAST_NAME"}, 19, kDupNoCase},
    KeyDecl{"ATC:KEY2", {"ATC:MEMBER_NO", "ATC:DATE"}, 8, kUniqueNoCase},
};
}  // namespace atc

// ---------------------------------------------------------------- ATO
namespace ato {
using namespace build;
// The record is 26 bytes long like that of ATC, but the fields lie elsewhere: the date is at 19
// here and at 0 there. The length therefore does not tell the two files apart. DESC_NO is a single
// byte, where DAT, ORG and SKL have a short.
inline constexpr std::array kFields{
    Long("ATO:MEMBER_NO", 0),
    Str("ATO:LAST_NAME", 15, 4),
    Long("ATO:DATE", 19),
    Byte("ATO:DES_REC_TYPE", 23),
    Byte("ATO:DESC_NO", 24),
    Str("ATO:ATTENDSTAT", 1, 25),
};
// With the one-byte DESC_NO, KEY and KEY3 are 4 + 1 + 1 + 4 = 10 bytes and KEY2 is 1 + 1 + 4 + 15
// = 21. KEY3 rearranges the parts of the unique KEY to lead with type and number.
inline constexpr std::array kKeys{
    KeyDecl{"ATO:KEY", {"ATO:MEMBER_NO", "ATO:DES_REC_TYPE", "ATO:DESC_NO", "ATO:DATE"}, 10,
            kUniqueNoCase},
    KeyDecl{"ATO:KEY2", {"ATO:DES_REC_TYPE", "ATO:DESC_NO", "ATO:DATE", "ATO:LAST_NAME"}, 21,
            kDupNoCase},
    KeyDecl{"ATO:KEY3", {"ATO:DES_REC_TYPE", "ATO:DESC_NO", "ATO:MEMBER_NO", "ATO:DATE"}, 10,
            kDupNoCase},
};
}  // namespace ato

// ---------------------------------------------------------------- VIS
namespace vis {
using namespace build;
// The record proper is just these 8 bytes; the notes are a memo, declared apart from the fields
// and not counted in the length.
inline constexpr std::array kFields{
    Long("VIS:MBR_MEMBER", 0),
    Long("VIS:VISIT_DATE", 4),
};
// The key covers the whole 8-byte record and still allows duplicates, so two visits to a member on
// one date differ only in their notes.
inline constexpr std::array kKeys{
    KeyDecl{"VIS:KEY", {"VIS:MBR_MEMBER", "VIS:VISIT_DATE"}, 8, kDupNoCase},
};
// The sizes belong together: 600 = 10 x 60. Change one and the others must follow.
inline constexpr MemoDecl kMemo{"VIS:NOTES", 600, 10, 60};
}  // namespace vis

// ---------------------------------------------------------------- APP
namespace app {
using namespace build;
// Field 2 is the group of 18 appointment slots; it has no name of its own.
inline constexpr int8_t kSlots = 1;
// The group and its member both start at offset 4 because they describe the same bytes. A sum of
// the widths must count the group's 360 and skip the member's 20: 4 + 360 = 364, where APP:AM
// starts. Slot 3 lies at 4 + 2 x 20 = 44 and slot 18 at 344. Because kSlots is the group's index
// in this table, the group has to stay the second line.
inline constexpr std::array kFields{
    Long("APP:DATE", 0),
    Group("", 20, 18, 4),
    Member(Str("APP:APPOINTMENT", 20, 4), kSlots),
    Byte("APP:AM", 364),
    Byte("APP:PM", 365),
};
// One record for each date, with no entry meant for a blank one. This is the single key in the
// dictionary that uses kUniqueNoBlank.
inline constexpr std::array kKeys{
    KeyDecl{"APP:DATE_KEY", {"APP:DATE"}, 4, kUniqueNoBlank},
};
// Here too the sizes agree: 1260 = 18 x 70.
inline constexpr MemoDecl kMemo{"APP:COMMENTS", 1260, 18, 70};
}  // namespace app

// ---------------------------------------------------------------- ACCT_GL
namespace acc {
using namespace build;
// From offset 44 on there are 55 amounts of 6 bytes: 44 + 55 x 6 = 374, the record length. The
// numbered amounts are separate fields, not a group as in APP, but they are evenly spaced:
// ACC:ACT_n lies at 68 + (n - 1) x 6, so ACT_12 is at 134. The block from BEG_BAL to BUD_TOT comes
// again as the LY_ fields exactly 156 bytes further on (ACT_1 at 68, LY_ACT_1 at 224), so a field
// added to one half and not the other breaks that step.
inline constexpr std::array kFields{
    Byte("ACC:TYPE", 0),
    Str("ACC:NUM", 6, 1),
    Str("ACC:DESC", 30, 7),
    Str("ACC:FUN_NUM", 6, 37),
    Str("ACC:DELETE_CD", 1, 43),
    Dec("ACC:ACT_BAL", 11, 2, 44),
    Dec("ACC:CHG_SRC", 11, 2, 50),
    Dec("ACC:CHG_USE", 11, 2, 56),
    Dec("ACC:BEG_BAL", 11, 2, 62),
    Dec("ACC:ACT_1", 11, 2, 68),
    Dec("ACC:ACT_2", 11, 2, 74),
    Dec("ACC:ACT_3", 11, 2, 80),
    Dec("ACC:ACT_4", 11, 2, 86),
    Dec("ACC:ACT_5", 11, 2, 92),
    Dec("ACC:ACT_6", 11, 2, 98),
    Dec("ACC:ACT_7", 11, 2, 104),
    Dec("ACC:ACT_8", 11, 2, 110),
    Dec("ACC:ACT_9", 11, 2, 116),
    Dec("ACC:ACT_10", 11, 2, 122),
    Dec("ACC:ACT_11", 11, 2, 128),
    Dec("ACC:ACT_12", 11, 2, 134),
    Dec("ACC:BUD_1", 11, 2, 140),
    Dec("ACC:BUD_2", 11, 2, 146),
    Dec("ACC:BUD_3", 11, 2, 152),
    Dec("ACC:BUD_4", 11, 2, 158),
    Dec("ACC:BUD_5", 11, 2, 164),
    Dec("ACC:BUD_6", 11, 2, 170),
    Dec("ACC:BUD_7", 11, 2, 176),
    Dec("ACC:BUD_8", 11, 2, 182),
    Dec("ACC:BUD_9", 11, 2, 188),
    Dec("ACC:BUD_10", 11, 2, 194),
    Dec("ACC:BUD_11", 11, 2, 200),
    Dec("ACC:BUD_12", 11, 2, 206),
    Dec("ACC:BUD_TOT", 11, 2, 212),
    Dec("ACC:LY_BEG_BAL", 11, 2, 218),
    Dec("ACC:LY_ACT_1", 11, 2, 224),
    Dec("ACC:LY_ACT_2", 11, 2, 230),
    Dec("ACC:LY_ACT_3", 11, 2, 236),
    Dec("ACC:LY_ACT_4", 11, 2, 242),
    Dec("ACC:LY_ACT_5", 11, 2, 248),
    Dec("ACC:LY_ACT_6", 11, 2, 254),
    Dec("ACC:LY_ACT_7", 11, 2, 260),
    Dec("ACC:LY_ACT_8", 11, 2, 266),
    Dec("ACC:LY_ACT_9", 11, 2, 272),
    Dec("ACC:LY_ACT_10", 11, 2, 278),
    Dec("ACC:LY_ACT_11", 11, 2, 284),
    Dec("ACC:LY_ACT_12", 11, 2, 290),
    Dec("ACC:LY_BUD_1", 11, 2, 296),
    Dec("ACC:LY_BUD_2", 11, 2, 302),
    Dec("ACC:LY_BUD_3", 11, 2, 308),
    Dec("ACC:LY_BUD_4", 11, 2, 314),
    Dec("ACC:LY_BUD_5", 11, 2, 320),
    Dec("ACC:LY_BUD_6", 11, 2, 326),
    Dec("ACC:LY_BUD_7", 11, 2, 332),
    Dec("ACC:LY_BUD_8", 11, 2, 338),
    Dec("ACC:LY_BUD_9", 11, 2, 344),
    Dec("ACC:LY_BUD_10", 11, 2, 350),
    Dec("ACC:LY_BUD_11", 11, 2, 356),
    Dec("ACC:LY_BUD_12", 11, 2, 362),
    Dec("ACC:LY_BUD_TOT", 11, 2, 368),
};
// An account is unique by type and number together. KEY4 holds the number alone and must allow
// duplicates, since the same number can occur under two types. KEY2 is 1 + 30 = 31 bytes.
inline constexpr std::array kKeys{
    KeyDecl{"ACC:KEY", {"ACC:TYPE", "ACC:NUM"}, 7, kUniqueNoCase},
    KeyDecl{"ACC:KEY2", {"ACC:TYPE", "ACC:DESC"}, 31, kDupNoCase},
    KeyDecl{"ACC:KEY3", {"ACC:FUN_NUM"}, 6, kDupNoCase},
    KeyDecl{"ACC:KEY4", {"ACC:NUM"}, 6, kDupNoCase},
};
}  // namespace acc

// ---------------------------------------------------------------- TRAN_GL
namespace tra {
using namespace build;
// Debit and credit have a 5-byte amount each, at 61 and 66, not one signed amount. CHE_TRANS is a
// long like CHE:TRANS, and ACC_NUM and FUN_NUM are 6 wide like ACC:NUM and FUN:NUM, so that they
// can be matched.
inline constexpr std::array kFields{
    Byte("TRA:STATUS", 0),
    Byte("TRA:TYPE", 1),
    Long("TRA:CHE_TRANS", 2),
    Byte("TRA:CODE", 6),
    Str("TRA:ACC_NUM", 6, 7),
    Str("TRA:BAN_NUM", 6, 13),
    Str("TRA:FUN_NUM", 6, 19),
    Str("TRA:VEN_NAME", 28, 25),
    Long("TRA:CHECK", 53),
    Long("TRA:DATE", 57),
    Dec("TRA:DR_AMOUNT", 9, 2, 61),
    Dec("TRA:CR_AMOUNT", 9, 2, 66),
    Str("TRA:REFERENCE", 30, 71),
    Str("TRA:USERID", 3, 101),
    Long("TRA:POST_DATE", 104),
    Long("TRA:POST_TIME", 108),
};
// No key is unique here. KEY happens to be the first 7 bytes of the record in order (1 + 1 + 4 +
// 1). KEY2 and KEY4 end in the date, which puts the entries of one bank or one account in date
// order.
inline constexpr std::array kKeys{
    KeyDecl{"TRA:KEY", {"TRA:STATUS", "TRA:TYPE", "TRA:CHE_TRANS", "TRA:CODE"}, 7, kDupNoCase},
    KeyDecl{"TRA:KEY2", {"TRA:BAN_NUM", "TRA:DATE"}, 10, kDupNoCase},
    KeyDecl{"TRA:KEY3", {"TRA:STATUS", "TRA:CHE_TRANS"}, 5, kDupNoCase},
    KeyDecl{"TRA:KEY4", {"TRA:ACC_NUM", "TRA:DATE"}, 10, kDupNoCase},
};
}  // namespace tra

// ---------------------------------------------------------------- VEND_GL
namespace ven {
using namespace build;
// PHONE and FAX are decimals of 11 digits without decimals, 6 bytes each, and not the 14-character
// pattern that FAM and MBR use, so the same code cannot read both.
inline constexpr std::array kFields{
    Str("VEN:NAME", 28, 0),
    Str("VEN:ADDRESS1", 30, 28),
    Str("VEN:ADDRESS2", 30, 58),
    Str("VEN:ADDRESS3", 30, 88),
    Str("VEN:CONTACT", 30, 118),
    Dec("VEN:PHONE", 11, 0, 148),
    Dec("VEN:FAX", 11, 0, 154),
    Str("VEN:COMMENTS", 30, 160),
    Long("VEN:LAS_PUR_DATE", 190),
    Dec("VEN:LAS_PUR_AMT", 11, 2, 194),
};
// The name itself is the identity, as there is no vendor number. TRA:VEN_NAME has the same width
// of 28; widening one calls for widening the other.
inline constexpr std::array kKeys{
    KeyDecl{"VEN:KEY", {"VEN:NAME"}, 28, kUniqueNoCase},
};
}  // namespace ven

// ---------------------------------------------------------------- CHECK_GL
namespace che {
using namespace build;
// The leading fields resemble those of TRA but lie differently: TRANS is at 1 and TYPE at 5 here,
// against CHE_TRANS at 2 and TYPE at 1 there.
inline constexpr std::array kFields{
    Byte("CHE:STATUS", 0),
    Long("CHE:TRANS", 1),
    Byte("CHE:TYPE", 5),
    Str("CHE:BAN_NUM", 6, 6),
    Long("CHE:CHECK", 12),
    Long("CHE:DATE", 16),
    Str("CHE:PAYEE", 28, 20),
    Dec("CHE:AMOUNT", 9, 2, 48),
    Str("CHE:PRINTCK", 1, 53),
    Str("CHE:JCODE", 7, 54),
    Str("CHE:REFERENCE", 30, 61),
    Str("CHE:SOURCE_ENTRY", 3, 91),
    Str("CHE:CLEARCD", 1, 94),
    Str("CHE:USERID", 3, 95),
    Long("CHE:POST_DATE", 98),
    Long("CHE:POST_TIME", 102),
};
// TRANS alone is unique; KEY2 puts the status in front of it (1 + 4 = 5), so that the checks of
// one status can be read together. KEY3 is 6 + 4 = 10 bytes, bank and then date.
inline constexpr std::array kKeys{
    KeyDecl{"CHE:KEY", {"CHE:TRANS"}, 4, kUniqueNoCase},
    KeyDecl{"CHE:KEY2", {"CHE:STATUS", "CHE:TRANS"}, 5, kDupNoCase},
    KeyDecl{"CHE:KEY3", {"CHE:BAN_NUM", "CHE:DATE"}, 10, kDupNoCase},
};
}  // namespace che

// ---------------------------------------------------------------- FUND_GL
namespace fun {
using namespace build;
// Five amounts of 6 bytes follow from 36: 36 + 5 x 6 = 66, the record length.
inline constexpr std::array kFields{
    Str("FUN:NUM", 6, 0),
    Str("FUN:DESC", 30, 6),
    Dec("FUN:ACT_BAL", 11, 2, 36),
    Dec("FUN:BEG_BAL", 11, 2, 42),
    Dec("FUN:ADJ_AMT", 11, 2, 48),
    Dec("FUN:SRC_AMT", 11, 2, 54),
    Dec("FUN:USE_AMT", 11, 2, 60),
};
// The number is unique; the description may repeat and serves for reading in order of the text.
inline constexpr std::array kKeys{
    KeyDecl{"FUN:KEY", {"FUN:NUM"}, 6, kUniqueNoCase},
    KeyDecl{"FUN:KEY2", {"FUN:DESC"}, 30, kDupNoCase},
};
}  // namespace fun

// ---------------------------------------------------------------- BANK_GL
namespace ban {
using namespace build;
// BAN:NUM is one byte, while TRA:BAN_NUM and CHE:BAN_NUM are strings of 6, so they cannot be
// compared byte for byte. ASS_ACC_NUM is 6 wide like ACC:NUM. The last long starts at 227, which
// makes the record 231 bytes.
inline constexpr std::array kFields{
    Byte("BAN:NUM", 0),
    Str("BAN:NAME", 30, 1),
    Str("BAN:DESC", 30, 31),
    Str("BAN:BANKACCNO", 12, 61),
    Str("BAN:ADDRESS1", 30, 73),
    Str("BAN:ADDRESS2", 30, 103),
    Str("BAN:ADDRESS3", 30, 133),
    Str("BAN:CONTACT", 30, 163),
    Dec("BAN:PHONE", 11, 0, 193),
    Dec("BAN:FAX", 11, 0, 199),
    Str("BAN:ASS_ACC_NUM", 6, 205),
    Str("BAN:ASS_EXP_ACC", 6, 211),
    Dec("BAN:BAL", 11, 2, 217),
    Long("BAN:LAS_DEP_DATE", 223),
    Long("BAN:LAS_CHE_DAT", 227),
};
// Both keys are declared unique, so no two bank records are meant to share one ASS_ACC_NUM. Blanks
// are not excluded from that key.
inline constexpr std::array kKeys{
    KeyDecl{"BAN:KEY", {"BAN:NUM"}, 1, kUniqueNoCase},
    KeyDecl{"BAN:KEY2", {"BAN:ASS_ACC_NUM"}, 6, kUniqueNoCase},
};
}  // namespace ban

// ---------------------------------------------------------------- files

inline constexpr uint8_t kCtlAttrs = kFileCreate | kFileReclaim | kFileOwner | kFileEncrypted;

// The members are the disk name, the prefix, the attributes, the fields, the keys, the memo
// (nullptr for none) and the record length. That length is typed in by hand and must equal the end
// of the last field. Only the control file has the owner and encrypted attributes, and kCtlMenu
// keeps them.
inline constexpr FileDecl kCtl{"CTL_KOVA.DAT", "CTL", kCtlAttrs, ctl::kFields, ctl::kKeys, nullptr, 381};
// The control file as the menu declares it: no create attribute.
inline constexpr FileDecl kCtlMenu{"CTL_KOVA.DAT", "CTL", kCtlAttrs & ~kFileCreate, ctl::kFields,
                                   ctl::kKeys, nullptr, 381};
inline constexpr FileDecl kSec{"SEC_KOVA.DAT", "SEC", build::kCreateReclaim, sec::kFields, sec::kKeys, nullptr, 43};
inline constexpr FileDecl kFam{"FAM_KOVA.DAT", "FAM", build::kCreateReclaim, fam::kFields, fam::kKeys, nullptr, 282};
inline constexpr FileDecl kMbr{"MBR_KOVA.DAT", "MBR", build::kCreateReclaim, mbr::kFields, mbr::kKeys, nullptr, 289};
inline constexpr FileDecl kDes{"DES_KOVA.DAT", "DES", build::kCreateReclaim, des::kFields, des::kKeys, nullptr, 28};
inline constexpr FileDecl kDat{"DAT_KOVA.DAT", "DAT", build::kCreateReclaim, dat::kFields, dat::kKeys, nullptr, 100};
inline constexpr FileDecl kOrg{"ORG_KOVA.DAT", "ORG", build::kCreateReclaim, org::kFields, org::kKeys, nullptr, 112};
inline constexpr FileDecl kSkl{"SKL_KOVA.DAT", "SKL", build::kCreateReclaim, skl::kFields, skl::kKeys, nullptr, 97};
inline constexpr FileDecl kFnd{"FND_KOVA.DAT", "FND", build::kCreateReclaim, fnd::kFields, fnd::kKeys, nullptr, 102};
inline constexpr FileDecl kMfd{"MFD_KOVA.DAT", "MFD", build::kCreateReclaim, mfd::kFields, mfd::kKeys, nullptr, 76};
inline constexpr FileDecl kTrn{"TRN_KOVA.DAT", "TRN", build::kCreateReclaim, trn::kFields, trn::kKeys, nullptr, 36};
inline constexpr FileDecl kAtc{"ATC_KOVA.DAT", "ATC", build::kCreateReclaim, atc::kFields, atc::kKeys, nullptr, 26};
inline constexpr FileDecl kAto{"ATO_KOVA.DAT", "ATO", build::kCreateReclaim, ato::kFields, ato::kKeys, nullptr, 26};
// The memo needs both the kFileMemo flag and the pointer to its declaration; set them together.
// The 8 is the length without the memo.
inline constexpr FileDecl kVis{"VIS_KOVA.DAT", "VIS", build::kCreateReclaim | kFileMemo, vis::kFields, vis::kKeys,
                               &vis::kMemo, 8};
inline constexpr FileDecl kApp{"APP_KOVA.DAT", "APP", build::kCreateReclaim | kFileMemo, app::kFields, app::kKeys,
                               &app::kMemo, 366};
// From here on the disk name no longer starts with the prefix and an underscore: ACCT_GL.DAT goes
// with "ACC". One cannot be derived from the other, which is why there are two lookups.
inline constexpr FileDecl kAcct{"ACCT_GL.DAT", "ACC", build::kCreateReclaim, acc::kFields, acc::kKeys, nullptr, 374};
inline constexpr FileDecl kTran{"TRAN_GL.DAT", "TRA", build::kCreateReclaim, tra::kFields, tra::kKeys, nullptr, 112};
inline constexpr FileDecl kVend{"VEND_GL.DAT", "VEN", build::kCreateReclaim, ven::kFields, ven::kKeys, nullptr, 200};
inline constexpr FileDecl kCheck{"CHECK_GL.DAT", "CHE", build::kCreateReclaim, che::kFields, che::kKeys, nullptr, 106};
// Easily confused with kFnd: that one is FND_KOVA.DAT with 102-byte records in the donation group,
// this one FUND_GL.DAT with 66. The same goes for kTrn and kTran.
inline constexpr FileDecl kFund{"FUND_GL.DAT", "FUN", build::kCreateReclaim, fun::kFields, fun::kKeys, nullptr, 66};
inline constexpr FileDecl kBank{"BANK_GL.DAT", "BAN", build::kCreateReclaim, ban::kFields, ban::kKeys, nullptr, 231};

// The membership and donation group (15 files) and the fund accounting group
// (6 files), each in the initializer's creation order.
inline constexpr std::array<const FileDecl*, 15> kMembershipDonationFiles{
    &kCtl, &kSec, &kFam, &kMbr, &kDat, &kSkl, &kOrg, &kDes,
    &kMfd, &kFnd, &kTrn, &kVis, &kApp, &kAtc, &kAto};
// A new file has to be added both to its group here and to kAll in dictionary.cc, which lists the
// first group and then this one in the same order. The order of the declarations above does not
// count: kDes is declared before kDat but created after kOrg.
inline constexpr std::array<const FileDecl*, 6> kFundAccountingFiles{
    &kAcct, &kTran, &kVend, &kCheck, &kFund, &kBank};

// All 21 (as the initializer declares them), in creation order.
std::span<const FileDecl* const> AllFiles();
// By name on disk ("ACCT_GL.DAT"; letters compared without regard to case),
// or nullptr.
const FileDecl* FindFile(std::string_view file_name);
// By prefix ("ACC"; without regard to case), or nullptr.
const FileDecl* FindPrefix(std::string_view prefix);

}  // namespace kova::dictionary
