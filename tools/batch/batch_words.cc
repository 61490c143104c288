// Splitting texts into words, and reading counts.
#include "batch/batch_words.h"

int split_words(const std::string& text, std::vector<std::string>* words,
                std::string* error) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;  // a word has begun (it may still be empty: "")
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        *error = "a \\ at the end";
        return -1;
      }
      word += text[i + 1];
      i += 2;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "an unclosed ' quote";
        return -1;
      }
      word += text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) {
          *error = "an unclosed \" quote";
          return -1;
        }
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i++];
      }
      ++i;
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) out.push_back(word);
  *words = out;
  return 0;
}

std::string word_of(const std::string& text, size_t k) {
  std::vector<std::string> w;
  std::string error;
  if (split_words(text, &w, &error) != 0 || k >= w.size()) return "";
  return w[k];
}

int read_count(const std::string& text, long lo, long hi, long* n) {
  // More digits than the largest limit has cannot be in range; the bound
  // keeps the value below overflow.
  if (text.empty() || text.size() > 18) return -1;
  long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return -1;
  *n = v;
  return 0;
}

int read_jobs(const std::string& text, long cores, int* slots,
              std::string* error) {
  const bool percent = !text.empty() && text.back() == '%';
  long n = 0;
  if (read_count(percent ? text.substr(0, text.size() - 1) : text, 1,
                 percent ? kMaxJobsPercent : kMaxJobs, &n) != 0) {
    *error = "-j needs a number of days at once from 1 to " +
             std::to_string(kMaxJobs) + ", or a percentage of the cores " +
             "from 1% to " + std::to_string(kMaxJobsPercent) + "%, not '" +
             text + "'";
    return -1;
  }
  if (!percent) {
    *slots = static_cast<int>(n);
    return 0;
  }
  // A share of the cores is at least one day at once.
  const long at_once = (cores < 1 ? 1 : cores) * n / 100;
  *slots = static_cast<int>(at_once < 1          ? 1
                            : at_once > kMaxJobs ? kMaxJobs
                                                 : at_once);
  return 0;
}
