// The CSV reader on arbitrary bytes: never a crash; an error names its line;
// every row it reads, written again by the writer, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/csv/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  kova::CsvReader reader(in);
  std::vector<std::string> fields;
  int64_t last_line = 0;
  for (int rows = 0; rows < 100000; ++rows) {
    kova::Status s = reader.Next(&fields);
    if (s.code() == kova::kNoRecord) break;
    if (!s.ok()) {
      if (s.code() != kova::kBadValue || s.text().rfind("Line ", 0) != 0) std::abort();
      continue;
    }
    if (reader.line() < last_line) std::abort();
    last_line = reader.line();
    // A row of one empty field is an empty line, which the reader passes over.
    if (fields.size() == 1 && fields[0].empty()) continue;
    std::string text;
    kova::AppendCsvRow(fields, &text);
    std::istringstream again(text);
    kova::CsvReader back(again);
    std::vector<std::string> got;
    if (!back.Next(&got).ok() || got != fields) std::abort();
  }
  return 0;
}
