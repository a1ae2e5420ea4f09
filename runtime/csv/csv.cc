#include "runtime/csv/csv.h"

namespace kova {

namespace {
constexpr int kEnd = std::char_traits<char>::eof();
}

CsvReader::CsvReader(std::istream& in, char separator) : in_(in.rdbuf()), separator_(separator) {
  // A byte order mark is the first three bytes or nothing of it is taken.
  if (Peek() == 0xEF) {
    char bom[3];
    std::streamsize n = in_->sgetn(bom, 3);
    if (n != 3 || static_cast<unsigned char>(bom[1]) != 0xBB ||
        static_cast<unsigned char>(bom[2]) != 0xBF) {
      for (std::streamsize i = n; i > 0; --i) in_->sungetc();
    }
  }
}

int CsvReader::Get() {
  int c = in_ ? in_->sbumpc() : kEnd;
  if (c == '\n') ++next_line_;
  return c;
}

int CsvReader::Peek() { return in_ ? in_->sgetc() : kEnd; }

Status CsvReader::Next(std::vector<std::string>* fields) {
  fields->clear();
  // Empty lines between rows are passed over.
  for (;;) {
    int c = Peek();
    if (c == '\r' || c == '\n') Get();
    else break;
  }
  if (Peek() == kEnd) return Status(kNoRecord, "");
  row_line_ = next_line_;
  auto bad = [&](const std::string& why) {
    // Go on at the next line, so that the rest of the input can be checked.
    for (int c = Get(); c != kEnd && c != '\n'; c = Get()) {}
    fields->clear();
    return Status(kBadValue, "Line " + std::to_string(row_line_) + ": " + why);
  };
  std::string field;
  for (;;) {
    field.clear();
    int c = Peek();
    if (c == '"') {
      Get();
      int64_t opened = next_line_;
      for (;;) {
        c = Get();
        if (c == kEnd)
          return bad("a quoted field opened on line " + std::to_string(opened) + " is not closed");
        if (c == '"') {
          if (Peek() == '"') {
            Get();
            field += '"';
            continue;
          }
          break;
        }
        field += static_cast<char>(c);
        if (field.size() > kMaxField) return bad("a field is longer than 65536 characters");
      }
      c = Peek();
      if (c != separator_ && c != '\r' && c != '\n' && c != kEnd)
        return bad("text follows the closing quote of field " + std::to_string(fields->size() + 1));
    } else {
      while (c != separator_ && c != '\r' && c != '\n' && c != kEnd) {
        field += static_cast<char>(Get());
        if (field.size() > kMaxField) return bad("a field is longer than 65536 characters");
        c = Peek();
      }
    }
    fields->push_back(field);
    c = Get();
    if (c == separator_) continue;
    if (c == '\r' && Peek() == '\n') Get();
    return Status::OK();
  }
}

std::string CsvField(std::string_view value, char separator) {
  // A field that begins as a byte order mark would lose it at the start of
  // a file, where a reader skips the mark.
  bool quote = (!value.empty() && (value.front() == ' ' || value.back() == ' ')) ||
               value.substr(0, 3) == "\xEF\xBB\xBF";
  for (char c : value)
    if (c == separator || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void AppendCsvRow(std::span<const std::string> fields, std::string* out, char separator) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) *out += separator;
    *out += CsvField(fields[i], separator);
  }
  *out += "\r\n";
}

}  // namespace kova
