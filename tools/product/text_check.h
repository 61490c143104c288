// The rules of the texts the tools read and write. A text that goes into
// a file (a metadata value, a unit) or is read as one line of a text file:
// UTF-8 without control
// characters, where a control character is any of U+0000-U+001F (tab, CR
// and LF among them), U+007F and U+0080-U+009F. And the one way a
// message shows a text that may not be printable: every byte that is not
// part of a printable UTF-8 character is written as \xHH.
//
// A number read as text is decimal only (decimal_number).
//
// No static state: the programs without the product tools' library
// (quorl-sim) compile this file too.
#ifndef PRODUCT_TEXT_CHECK_H_
#define PRODUCT_TEXT_CHECK_H_

#include <string>

// The first problem of text: "" when it is UTF-8 without control
// characters; else "holds a control character (\xHH)" or "is not UTF-8
// text (byte \xHH)", and *column gets the place of the offending byte in
// characters from 1 (every character before it counts one).
std::string text_problem(const std::string& text, int* column);

// text with every byte that is not part of a printable UTF-8 character
// (a control character, a character that prints as nothing such as a
// byte order mark, a byte of a sequence that is not UTF-8) written as
// \xHH; the rest as it is.
std::string escaped_text(const std::string& text);

// The one rule of a number in a text the tools read (an option's value, a
// metadata file's bin_width, a batch plan's setting): decimal only, an
// optional '-' or '+', digits 0-9 with an optional '.' and digits (at
// least one digit in all), an optional exponent of e or E, an optional
// sign and digits; nothing before or after it. Hexadecimal, inf, nan,
// blanks and other digits are refused. Reads such a text into *value,
// the nearest double (inf past the largest). Returns 0, or -1 (value
// untouched) for any other text.
int decimal_number(const char* text, double* value);

#endif  // PRODUCT_TEXT_CHECK_H_
