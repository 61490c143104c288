// The check of texts written into files, and their escaped form in
// messages.
#include "product/text_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextCheck, ControlCharactersAndBrokenUtf8AreNamedWithTheirColumn) {
  const struct {
    const char* text;
    const char* problem;  // "" for a good text
    int column;
  } rows[] = {
      {"", "", 0},
      {"Cluster-2 \xe2\x80\x94 Samba", "", 0},  // an em dash
      {"Universit\xc3\xa9 de Test", "", 0},
      {"\xf0\x9f\x9b\xb0 satellite", "", 0},  // four bytes
      {"a\tb", "holds a control character (\\x09)", 2},
      {"line\n", "holds a control character (\\x0a)", 5},
      {"cr\rhere", "holds a control character (\\x0d)", 3},
      {"\x7f", "holds a control character (\\x7f)", 1},
      {"\xc3\xa9\xc2\x85", "holds a control character (\\xc2\\x85)", 2},  // C1
      {"\xff\xfe", "is not UTF-8 text (byte \\xff)", 1},
      {"\xc3\xa9\xc3", "is not UTF-8 text (byte \\xc3)", 2},  // cut short
      {"\xc0\xaf", "is not UTF-8 text (byte \\xc0)", 1},      // overlong '/'
      {"\xed\xa0\x80", "is not UTF-8 text (byte \\xed)", 1},  // a surrogate
      {"\xf4\x90\x80\x80", "is not UTF-8 text (byte \\xf4)", 1},  // > 10FFFF
      {"ab\xe2\x28\xa1", "is not UTF-8 text (byte \\xe2)", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    int column = 0;
    EXPECT_EQ(text_problem(r.text, &column), r.problem);
    EXPECT_EQ(column, r.column);
  }
}

TEST(TextCheck, UnprintableBytesAreEscaped) {
  const struct {
    std::string text;
    const char* escaped;
  } rows[] = {
      {"plain text", "plain text"},
      {"\xef\xbb\xbfproject", "\\xef\\xbb\\xbfproject"},  // prints as nothing
      {"zero\xe2\x80\x8bwidth", "zero\\xe2\\x80\\x8bwidth"},
      {"a\x01"
       "b",
       "a\\x01b"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"tab\there\n", "tab\\x09here\\x0a"},
      {"\xff\xfe"
       "caf\xc3\xa9",
       "\\xff\\xfecaf\xc3\xa9"},
      {"\xc2\x9b", "\\xc2\\x9b"},  // C1 control
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.escaped);
    EXPECT_EQ(escaped_text(r.text), r.escaped);
  }
}

}  // namespace
