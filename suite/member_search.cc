/*
 * Scans the member file slot by slot, copies out the records whose last or first name holds the
 * wanted part, and sorts the copies. The same folding to plain capitals serves the search text,
 * the field bytes and the sort keys, so names that match alike also sort alike. The scan loads
 * each slot into the file's own record buffer, replacing what the caller had there.
 */
#include "suite/member_search.h"

#include <algorithm>
#include <cctype>

#include "runtime/core/text.h"
#include "suite/codes.h"
#include "runtime/term/cp437.h"

namespace kova::suite {

namespace {

// MBR:PURGE of a member removed from the membership but kept (docs/values.md).

// Letters compare without case and without accents: an accented letter of the
// code page is its plain letter ("mull" finds M\x81ller).
struct FoldTable {
  FoldTable() {
    for (int c = 0; c < 256; ++c) {
      char plain = c >= 0x80 ? Cp437ToAscii(static_cast<uint8_t>(c)) : static_cast<char>(c);
      fold[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(plain)));
    }
  }
  char fold[256];
};

char Fold(char c) {
  static const FoldTable table;
  // The cast matters: where char is signed, an accented byte would be a negative index.
  return table.fold[static_cast<unsigned char>(c)];
}

// Whether `text` (a field's bytes) holds `part` (already folded).
bool Holds(std::span<const uint8_t> text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && Fold(static_cast<char>(text[i + j])) == part[j]) ++j;
    // In the seven bytes JOHNSON, "SON" is found at i = 4, the last start that leaves room for it.
    if (j == part.size()) return true;
  }
  return false;
}

}  // namespace

std::vector<NameMatch> FindByNamePart(DataFile& mbr, std::string_view part, int64_t* damaged) {
  std::vector<NameMatch> out;
  if (damaged) *damaged = 0;
  std::string folded;
  for (char c : Clip(part)) folded += Fold(c);
  size_t start = folded.find_first_not_of(' ');
  // An empty part must stop here: Holds finds it at the first position of any field, so every
  // member would match.
  if (start == std::string::npos) return out;
  folded.erase(0, start);

  const FileDecl& decl = mbr.decl();
  const FieldDecl& last = decl.fields[static_cast<size_t>(decl.field_index("MBR:LAST_NAME"))];
  const FieldDecl& first = decl.fields[static_cast<size_t>(decl.field_index("MBR:FIRST_NAME"))];
  uint64_t slots = mbr.Slots();
  for (uint64_t slot = 0; slot < slots; ++slot) {
    Status s = mbr.GetSlot(slot);
    // A slot without a record is skipped and not counted as damaged.
    if (s.code() == kNoRecord) continue;
    if (!s.ok()) {
      if (damaged) ++*damaged;
      continue;
    }
    const Record& r = mbr.record();
    if (!Holds(r.FieldBytes(last), folded) && !Holds(r.FieldBytes(first), folded)) continue;
    out.push_back({static_cast<int32_t>(r.Number("MBR:MEMBER_NO")),
                   static_cast<int>(r.Number("MBR:FAMILY_NO")), Clip(r.Text("MBR:LAST_NAME")),
                   Clip(r.Text("MBR:FIRST_NAME")), Clip(r.Text("MBR:ENVELOPE_NO")),
                   Clip(r.Text("MBR:PURGE")) == std::string(1, kPurged)});
  }
  auto key = [](const NameMatch& m) {
    std::string k;
    for (char c : m.last_name) k += Fold(c);
    // The zero byte sorts below any letter, so LEE, ZOE comes before LEEDS, ANN; joined directly,
    // LEEZOE would follow LEEDSANN.
    k += '\0';
    for (char c : m.first_name) k += Fold(c);
    return k;
  };
  std::sort(out.begin(), out.end(), [&](const NameMatch& a, const NameMatch& b) {
    std::string ka = key(a), kb = key(b);
    // Equal names fall back on the member number, as std::sort does not keep their order.
    return ka != kb ? ka < kb : a.member_no < b.member_no;
  });
  return out;
}

std::string MatchLine(const NameMatch& m) {
  return Fit(m.last_name + ", " + m.first_name, 30) + " Envelope " + Fit(m.envelope, 11) + "No. " +
         Fit(std::to_string(m.member_no), 10) + (m.purged ? " removed" : "");
}

}  // namespace kova::suite
