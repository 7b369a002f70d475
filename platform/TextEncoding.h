#pragma once
// Text encodings of the program's text files. Inside the program all text is UTF-8; files made by
// the Windows version of the program are in the Windows Cyrillic code page (CP1251).
#include <string>
#include <string_view>

namespace dkf {

enum class TextEncoding {
    Utf8,     // also every plain ASCII file
    Utf8Bom,  // UTF-8 that began with a byte-order mark; the mark is written back
    Cp1251,   // anything that is not valid UTF-8
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

std::string Cp1251ToUtf8(std::string_view s);
// A character that CP1251 cannot hold (or a byte that is not UTF-8) becomes '?'.
std::string Utf8ToCp1251(std::string_view s);

// File bytes to UTF-8 text: valid UTF-8 as it is (a leading byte-order mark dropped), else CP1251.
// Tells which encoding it found.
std::string DecodeText(std::string_view bytes, TextEncoding& found);
// UTF-8 text to file bytes (with the byte-order mark for Utf8Bom).
std::string EncodeText(std::string_view text, TextEncoding encoding);

}  // namespace dkf
