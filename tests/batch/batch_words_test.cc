// The batch's one word splitter (blanks, quotes, backslashes) and its one
// reader of counts (-j, -S N/), each as a table of texts and what they
// read as.
#include "batch/batch_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BatchWords, SplitsAtBlanksOutsideQuotes) {
  struct split_case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"d1 -d a.arx", {"d1", "-d", "a.arx"}},
      {"\td1\t\t-d  a.arx  ", {"d1", "-d", "a.arx"}},
      // A path with a blank, in each way of writing it.
      {"d1 -d \"/arch ive/a.arx\"", {"d1", "-d", "/arch ive/a.arx"}},
      {"d1 -d '/arch ive/a.arx'", {"d1", "-d", "/arch ive/a.arx"}},
      {"d1 -d /arch\\ ive/a.arx", {"d1", "-d", "/arch ive/a.arx"}},
      // Quotes join the text beside them into one word.
      {"a'b c'd", {"ab cd"}},
      {"\"say \\\"so\\\" \\\\ \\n\"", {"say \"so\" \\ \\n"}},
      {"'it''s'", {"its"}},
      {"'a \"b\" c'", {"a \"b\" c"}},
      {"x \"\" y", {"x", "", "y"}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> w = {"left over"};
    std::string error;
    ASSERT_EQ(split_words(c.text, &w, &error), 0) << error;
    EXPECT_EQ(w, c.words);
  }
}

TEST(BatchWords, RefusesAnUnclosedQuoteOrATrailingBackslash) {
  struct bad_case {
    const char* text;
    const char* error;
  } cases[] = {
      {"d1 -d 'a.arx", "an unclosed ' quote"},
      {"d1 -d \"a.arx", "an unclosed \" quote"},
      {"d1 -d \"a.arx\\\"", "an unclosed \" quote"},
      {"d1 -d a.arx\\", "a \\ at the end"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> w = {"kept"};
    std::string error;
    EXPECT_EQ(split_words(c.text, &w, &error), -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(w, std::vector<std::string>{"kept"});
  }
  EXPECT_EQ(word_of("QUORL version 1.06 (x)", 2), "1.06");
  EXPECT_EQ(word_of("QUORL version", 2), "");
  EXPECT_EQ(word_of("it's", 0), "");
}

TEST(BatchWords, CountsAreDigitsWithinTheirLimits) {
  struct count_case {
    const char* text;
    long lo, hi;
    int result;
    long n;  // read when result is 0
  } cases[] = {
      {"1", 1, 10, 0, 1},
      {"10", 1, 10, 0, 10},
      {"007", 1, 10, 0, 7},
      {"0", 1, 10, -1, 0},
      {"11", 1, 10, -1, 0},
      {"", 1, 10, -1, 0},
      {"2x", 1, 10, -1, 0},
      {"+2", 1, 10, -1, 0},
      {"-2", -5, 10, -1, 0},
      {" 2", 1, 10, -1, 0},
      {"2 ", 1, 10, -1, 0},
      {"3000000000", 1, kMaxJobs, -1, 0},
      {"99999999999999999999999", 1, kMaxJobs, -1, 0},
      {"4096", 1, kMaxJobs, 0, 4096},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.text);
    long n = -99;
    EXPECT_EQ(read_count(c.text, c.lo, c.hi, &n), c.result);
    EXPECT_EQ(n, c.result == 0 ? c.n : -99);
  }
}

TEST(BatchWords, JobsAreACountOrAShareOfTheCores) {
  struct jobs_case {
    const char* text;
    long cores;
    int slots;  // 0: refused
  } cases[] = {
      {"4", 16, 4},           {"50%", 16, 8},  {"1%", 16, 1}, {"200%", 3, 6},
      {"1000%", 8, 80},       {"1001%", 8, 0}, {"0", 16, 0},  {"0%", 16, 0},
      {"2x", 16, 0},          {"abc", 16, 0},  {"%", 16, 0},  {"", 16, 0},
      {"99999999999", 16, 0}, {"4097", 16, 0}, {"-1", 16, 0},
  };
  for (const jobs_case& c : cases) {
    SCOPED_TRACE(c.text);
    int slots = 0;
    std::string error;
    const int r = read_jobs(c.text, c.cores, &slots, &error);
    EXPECT_EQ(r, c.slots > 0 ? 0 : -1);
    EXPECT_EQ(slots, c.slots);
    if (c.slots == 0) {
      EXPECT_EQ(error,
                "-j needs a number of days at once from 1 to 4096, or a "
                "percentage of the cores from 1% to 1000%, not '" +
                    std::string(c.text) + "'");
    }
  }
}

}  // namespace
