/*
 * Feeds CSV text to CsvReader through string streams and compares the rows, line numbers and
 * errors that come back. ReadAll calls Next until the input ends or a row is refused, while the
 * error test calls Next itself to show that reading can continue after a refusal. The last test
 * sends the output of AppendCsvRow back through the reader.
 */
#include "runtime/csv/csv.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kova {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every row of `text`, or the first error's text.
std::string ReadAll(const std::string& text, Rows* rows, std::vector<int64_t>* lines = nullptr) {
  std::istringstream in(text);
  CsvReader reader(in);
  std::vector<std::string> fields;
  for (;;) {
    Status s = reader.Next(&fields);
    // The normal end of input, reported as an empty string. On a real error, the rows read before
    // it are already in *rows.
    if (s.code() == kNoRecord) return "";
    if (!s.ok()) return s.text();
    rows->push_back(fields);
    if (lines) lines->push_back(reader.line());
  }
}

TEST(Csv, ReadsWhatSpreadsheetsWrite) {
  static const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {"a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},                   // LF, no last line end
      {"\xEF\xBB\xBFname\n", {{"name"}}},                          // byte order mark
      {"\"x,y\",\"say \"\"hi\"\"\",\n", {{"x,y", "say \"hi\"", ""}}},
      {"\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
      {"a\n\n\r\nb\n", {{"a"}, {"b"}}},                          // empty lines passed over
      {",,\n", {{"", "", ""}}},
      {"5\" pipe,x\n", {{"5\" pipe", "x"}}},                     // a quote inside a bare field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rows rows;
    EXPECT_EQ(ReadAll(c.text, &rows), "");
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(Csv, ErrorsNameTheirLineAndReadingGoesOn) {
  std::istringstream in("h1,h2\n\"a\nb\",ok\n\"bad\"x,y\nlast,row\n\"open\n");
  CsvReader reader(in);
  std::vector<std::string> f;
  ASSERT_TRUE(reader.Next(&f).ok());
  ASSERT_TRUE(reader.Next(&f).ok());
  EXPECT_EQ(reader.line(), 2);
  Status s = reader.Next(&f);
  EXPECT_EQ(s.code(), kBadValue);
  EXPECT_EQ(s.text(), "Line 4: text follows the closing quote of field 1");
  ASSERT_TRUE(reader.Next(&f).ok());
  EXPECT_EQ(f, (std::vector<std::string>{"last", "row"}));
  EXPECT_EQ(reader.line(), 5);
  s = reader.Next(&f);
  EXPECT_EQ(s.text(), "Line 6: a quoted field opened on line 6 is not closed");
  // The unclosed quote took in the rest of the input, so nothing is left to read.
  EXPECT_EQ(reader.Next(&f).code(), kNoRecord);

  // One byte over the limit, with no comma or line end, so it is all a single field.
  std::istringstream huge(std::string(CsvReader::kMaxField + 1, 'x'));
  CsvReader r2(huge);
  EXPECT_EQ(r2.Next(&f).code(), kBadValue);
}

TEST(Csv, WrittenRowsReadBackAsTheyWere) {
  Rows rows = {{"\xEF\xBB\xBF" "mark first", "with,comma", "with \"quote\"", " lead", "trail ", "", "two\nlines"},
               {"-12.50", "2026-12-20"}};
  std::string text;
  for (const auto& r : rows) AppendCsvRow(r, &text);
  // Without the quotes, a mark at the very start would be taken for the file's byte order mark and
  // lost on reading.
  EXPECT_EQ(text.substr(0, 4), "\"\xEF\xBB\xBF");  // the mark kept by quoting
  // Offset 15 is the first comma: one quote, three bytes of mark, ten of "mark first" and the
  // closing quote fill 0 to 14.
  EXPECT_EQ(text.substr(15, 45), ",\"with,comma\",\"with \"\"quote\"\"\",\" lead\",\"trail");
  Rows back;
  EXPECT_EQ(ReadAll(text, &back), "");
  EXPECT_EQ(back, rows);
}

}  // namespace
}  // namespace kova
