// UTF-8 and control characters of texts, their escaped form in messages,
// and the decimal rule of numbers.
//
// No static state.
#include "product/text_check.h"

#include <cstdio>
#include <cstdlib>

// The length [bytes] of the UTF-8 character at p (before end) and its
// code point in *code, or 0 when the bytes there are not one: a lead byte
// that is not one, a missing or wrong continuation byte, an overlong form,
// a surrogate or a code point past U+10FFFF.
static int utf8_char(const unsigned char* p, const unsigned char* end,
                     unsigned* code) {
  const unsigned c = *p;
  int more = 0;
  unsigned least = 0;  // smallest code point of the sequence's length
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    more = 1;
    least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    more = 2;
    least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    more = 3;
    least = 0x10000;
  } else {
    return 0;
  }
  if (end - p <= more) return 0;
  unsigned v = c & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3F);
  }
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 0;
  *code = v;
  return more + 1;
}

// 1 when the code point is a control character (C0, DEL, C1).
static int is_control(unsigned code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// 1 when the code point prints as nothing (a byte order mark, a zero
// width space or joiner, a direction mark or a line separator), which a
// message shows escaped all the same.
static int is_invisible(unsigned code) {
  return code == 0xFEFF || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x2064);
}

// "\xHH" of one byte.
static std::string byte_escape(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

std::string text_problem(const std::string& text, int* column) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  int at = 1;
  while (p < end) {
    unsigned code = 0;
    const int n = utf8_char(p, end, &code);
    if (n == 0 || is_control(code)) {
      *column = at;
      // A C1 control character is two bytes; the message names the first.
      return n == 0 ? "is not UTF-8 text (byte " + byte_escape(*p) + ")"
                    : "holds a control character (" +
                          (n == 1 ? byte_escape(*p)
                                  : byte_escape(p[0]) + byte_escape(p[1])) +
                          ")";
    }
    p += n;
    ++at;
  }
  return std::string();
}

std::string escaped_text(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  std::string out;
  while (p < end) {
    unsigned code = 0;
    const int n = utf8_char(p, end, &code);
    if (n == 0 || is_control(code) || is_invisible(code)) {
      const int bytes = n == 0 ? 1 : n;
      for (int k = 0; k < bytes; ++k) out += byte_escape(p[k]);
      p += bytes;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
  }
  return out;
}

// The end of the digits 0-9 that start at p.
static const char* skip_digits(const char* p) {
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

int decimal_number(const char* text, double* value) {
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  const char* int_end = skip_digits(p);
  int digits = int_end != p;
  p = int_end;
  if (*p == '.') {
    const char* frac_end = skip_digits(p + 1);
    digits = digits || frac_end != p + 1;
    p = frac_end;
  }
  if (!digits) return -1;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '-' || *q == '+') ++q;
    const char* exp_end = skip_digits(q);
    if (exp_end == q) return -1;
    p = exp_end;
  }
  if (*p != '\0') return -1;
  // The text is now one strtod reads whole in the C locale (the tools set
  // no other); a value past the largest double is inf, one below the
  // smallest is rounded towards 0, either with ERANGE, which is no failure
  // here.
  *value = std::strtod(text, nullptr);
  return 0;
}
