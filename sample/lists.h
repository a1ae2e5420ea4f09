// The fixed lists the sample church is made from. Every name, street, town,
// employer and vendor is invented for the sample; telephone numbers are made
// in the 555 exchange and postal codes in a range no post office uses.
#pragma once

#include <span>
#include <string_view>

namespace kova::demo::lists {

using Names = std::span<const std::string_view>;

extern const Names kLastNames;
extern const Names kMaleNames;
extern const Names kFemaleNames;
extern const Names kStreetNames;
extern const Names kStreetKinds;  // "Street", "Lane", ...
extern const Names kTowns;        // with their region: "Brookmere, KV"
extern const Names kEmployers;
extern const Names kOccupations;
extern const Names kVisitNotes;   // lines of a pastoral visit's notes
extern const Names kAppointments; // texts of an appointment slot

}  // namespace kova::demo::lists
