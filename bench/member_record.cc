/*
 * Turns a Member into the fixed-width bytes of its MBR record, guided by the field declaration.
 * Layout() holds one shared list of the declared fields, and FillRecord walks it in step with a
 * handwritten sequence of values, so the order of its calls must be the order of the declaration.
 * The Put helpers each write one value at its field's offset. LastNameMatches goes the other way
 * and checks a record that a store gave back.
 */
#include "bench/member_record.h"

#include <cstring>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"

namespace bench {
namespace {

using kova::FieldDecl;

const kova::FileDecl& Decl() { return kova::dictionary::kMbr; }

size_t OffsetOf(const char* name) {
  return Decl().fields[static_cast<size_t>(Decl().field_index(name))].offset;
}

void PutText(std::span<uint8_t> rec, const FieldDecl& f, const std::string& t) {
  // Text longer than the field is cut without an error. Shorter text gets blanks and no closing
  // zero: in 15 bytes, "Smith" takes 5 and 10 blanks follow.
  size_t n = std::min<size_t>(t.size(), f.width);
  std::memcpy(rec.data() + f.offset, t.data(), n);
  std::memset(rec.data() + f.offset + n, ' ', f.width - n);
}

template <typename T>
void PutLe(std::span<uint8_t> rec, const FieldDecl& f, T v) {
  using U = std::make_unsigned_t<T>;
  // Negative values go out in two's complement, low byte first: int16_t -2 becomes FE FF. The size
  // of T, not f.width, sets how many bytes are written, so T must match the field.
  U u = static_cast<U>(v);
  for (size_t i = 0; i < sizeof(T); ++i) rec[f.offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutReal(std::span<uint8_t> rec, const FieldDecl& f, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  PutLe(rec, f, u);
}

bool PutDecimal(std::span<uint8_t> rec, const FieldDecl& f, int64_t cents) {
  return kova::PackDecimal(cents, f.digits, rec.subspan(f.offset, f.width)).ok();
}

}  // namespace

MemberLayout::MemberLayout()
    : record_size(Decl().record_size),
      last_name_at(OffsetOf("MBR:LAST_NAME")),
      envelope_at(OffsetOf("MBR:ENVELOPE_NO")),
      family_at(OffsetOf("MBR:FAMILY_NO")) {
  for (const FieldDecl& d : Decl().fields) fields.push_back(&d);
}

const MemberLayout& Layout() {
  static const MemberLayout layout;
  return layout;
}

bool FillRecord(std::span<uint8_t> rec, const Member& m) {
  const MemberLayout& l = Layout();
  size_t i = 0;
  auto next = [&]() -> const FieldDecl& { return *l.fields[i++]; };
  PutLe<int32_t>(rec, next(), m.member_no);
  PutLe<int16_t>(rec, next(), m.family_no);
  for (const std::string* t : {&m.last_name, &m.first_name, &m.middle_init, &m.title,
                               &m.marriage_cd, &m.sex_cd, &m.member_cd1, &m.member_cd2,
                               &m.member_cd5, &m.member_cd10, &m.label_cd, &m.label_sort,
                               &m.shutin_cd})
    PutText(rec, next(), *t);
  PutReal(rec, next(), m.visit_date);
  PutLe<uint8_t>(rec, next(), m.visit_route);
  PutReal(rec, next(), m.join_date);
  for (const std::string* t : {&m.relation, &m.employer, &m.workphone, &m.occupation,
                               &m.comments, &m.envelope_no, &m.combine})
    PutText(rec, next(), *t);
  bool ok = PutDecimal(rec, next(), m.pledge_cents);
  // PutDecimal stands before `ok` so that && cannot skip it after a failure: a skipped next()
  // would shift every later field by one.
  for (int64_t c : m.cont_cents) ok = PutDecimal(rec, next(), c) && ok;
  for (int64_t c : m.ly_cents) ok = PutDecimal(rec, next(), c) && ok;
  PutText(rec, next(), m.purge);
  PutLe<int32_t>(rec, next(), m.last_donate);
  PutLe<int32_t>(rec, next(), m.last_attend);
  // Also false when the declaration has more fields than were filled here.
  return ok && i == l.fields.size();
}

std::string Padded(const std::string& s, size_t w) {
  std::string t = s.substr(0, w);
  t.resize(w, ' ');
  return t;
}

bool LastNameMatches(std::span<const uint8_t> rec, int32_t no) {
  // The expected name is made afresh from the number, so no list of members is needed.
  return std::memcmp(rec.data() + Layout().last_name_at, Padded(MakeMember(no).last_name, 15).data(),
                     15) == 0;
}

}  // namespace bench
