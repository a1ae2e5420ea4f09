/*
 * Converts between whole cents, packed decimal fields and the text people read or type. Keeping
 * amounts as integers means sums do not round; Cents and SetCents work on records, while MoneyText
 * and ParseMoney handle text alone.
 */
#include "gifts/money.h"

#include <cstdlib>

namespace kova::gifts {

int64_t Cents(const Record& r, std::string_view field, Status* status) {
  const int i = r.decl().field_index(field);
  if (i < 0) {
    if (status) *status = Status(kBadArgument, "no field " + std::string(field));
    return 0;
  }
  const FieldDecl& f = r.decl().fields[size_t(i)];
  int64_t units = 0;
  Status s = UnpackDecimal(r.FieldBytes(f), f.digits, &units);
  if (status) *status = s.ok() ? Status::OK() : Status(kDamaged, std::string(field) + ": " + s.text());
  // An unreadable field gives 0, so a caller that passes no `status` cannot tell it from a true
  // zero.
  return s.ok() ? units : 0;
}

Status SetCents(Record& r, std::string_view field, int64_t cents) {
  return r.SetDecimal(field, DecimalText(cents, 2));
}

std::string MoneyText(int64_t cents) {
  const bool minus = cents < 0;
  // Adding 1 before negating avoids overflow at the lowest int64_t: -50 gives 49, then 50.
  uint64_t u = minus ? uint64_t(-(cents + 1)) + 1 : uint64_t(cents);
  std::string whole = std::to_string(u / 100);
  for (int at = int(whole.size()) - 3; at > 0; at -= 3) whole.insert(size_t(at), ",");
  const unsigned c = unsigned(u % 100);
  std::string out = (minus ? "-" : "") + whole + ".";
  out += char('0' + c / 10);
  out += char('0' + c % 10);
  return out;
}

std::optional<int64_t> ParseMoney(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool minus = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    minus = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t whole = 0, frac = 0;
  int digits = 0, places = -1;
  for (char c : text) {
    if (c == ',' && places < 0) continue;
    if (c == '.' && places < 0) {
      places = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (places >= 0) {
      if (++places > 2) return std::nullopt;
      frac = frac * 10 + (c - '0');
    } else {
      // Twelve digits keep whole * 100 well inside int64_t.
      if (++digits > 12) return std::nullopt;
      whole = whole * 10 + (c - '0');
    }
  }
  // Refuses "", "-" and "."; ".5" and "12." pass.
  if (digits == 0 && places <= 0) return std::nullopt;
  // "12.5" has frac 5, made 50, so the result is 1250.
  if (places == 1) frac *= 10;
  const int64_t cents = whole * 100 + frac;
  return minus ? -cents : cents;
}

}  // namespace kova::gifts
