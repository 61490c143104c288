// The check of a text that the tools write into a file (a metadata value,
// a unit) or read as one line of a text file: UTF-8 without control
// characters, where a control character is any of U+0000-U+001F (tab, CR
// and LF among them), U+007F and U+0080-U+009F. And the one way a
// message shows a text that may not be printable: every byte that is not
// part of a printable UTF-8 character is written as \xHH.
//
// No static state.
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

#endif  // PRODUCT_TEXT_CHECK_H_
