// Amounts as whole cents: read from and written to the DECIMAL fields of a
// record, and shown as the office writes them ("1,234.56").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/core/record.h"
#include "runtime/core/status.h"

namespace kova::gifts {

// The DECIMAL(t,2) field `field` of `r` in cents. kDamaged in `status` when
// the stored value is not a packed decimal, kBadArgument for an unknown field.
int64_t Cents(const Record& r, std::string_view field, Status* status = nullptr);
// Stores `cents` in the DECIMAL(t,2) field; kBadValue when it does not fit
// (the buffer is then unchanged), kBadArgument for an unknown field.
Status SetCents(Record& r, std::string_view field, int64_t cents);

// "1,234.56", "-0.50", "0.00".
std::string MoneyText(int64_t cents);
// Reads what an operator types: "12", "12.5", "1,234.56", "-3.00"; blanks
// around it allowed. nullopt for anything else, or more than two places.
std::optional<int64_t> ParseMoney(std::string_view text);

}  // namespace kova::gifts
