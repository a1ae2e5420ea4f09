// Comma-separated values, as spreadsheets write and read them: fields
// separated by a comma (or another separator), a field wrapped in double
// quotes when it holds the separator, a quote (written twice) or a line end.
// Lines end in CR LF or LF when read; written lines end in CR LF.
//
// The text is bytes: what the characters are (UTF-8, code page 437) is the
// caller's affair.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/status.h"

namespace kova {

class CsvReader {
 public:
  // Reads rows from `in`, which must outlive the reader. A UTF-8 byte order
  // mark at the start is skipped.
  explicit CsvReader(std::istream& in, char separator = ',');

  // Reads the next row into *fields. Empty lines are passed over. Returns
  // kOk; kNoRecord at the end of the input; kBadValue, with a text that
  // begins "Line N:", when a quoted field is not closed, when something other
  // than a separator follows a closing quote, or when a field is longer than
  // kMaxField bytes. After kBadValue the reader goes on at the next line.
  Status Next(std::vector<std::string>* fields);

  // The line of the input on which the last row read began (1-based).
  int64_t line() const { return row_line_; }

  static constexpr size_t kMaxField = 64 * 1024;

 private:
  int Get();
  int Peek();

  std::streambuf* in_;
  char separator_;
  int64_t next_line_ = 1;  // line of the next byte to be read
  int64_t row_line_ = 0;
};

// `value` as one CSV field: quoted when it holds the separator, a quote, a
// CR or LF, begins or ends with a blank (which spreadsheets would drop), or
// begins with the bytes of a byte order mark.
std::string CsvField(std::string_view value, char separator = ',');
// Appends the fields as one line, ending in CR LF.
void AppendCsvRow(std::span<const std::string> fields, std::string* out, char separator = ',');

}  // namespace kova
