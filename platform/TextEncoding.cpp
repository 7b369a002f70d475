/*
 * Converts between file bytes and UTF-8 text, with single code points as the common ground.
 * NextUtf8 is the one decoder: validation and the conversion to CP1251 both step through it.
 * DecodeText picks the encoding by validating the bytes and reports its choice, which the caller
 * hands back to EncodeText so that a file is saved in the form it was loaded from.
 */
#include "platform/TextEncoding.h"

#include <array>
#include <cstdint>

namespace dkf {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// CP1251 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. 0x98 has no character in the code page:
// it maps to U+0098 so that such a byte survives a load and save unchanged.
constexpr std::array<char32_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Bytes from 0xC0 up are mapped by offset: 0xFF gives 0x0410 + 0x3F = U+044F. The table serves
// only 0x80..0xBF, so 0x88 reads entry 8, U+20AC.
char32_t Cp1251Char(unsigned char b) {
    if (b < 0x80) return b;
    if (b >= 0xC0) return 0x0410 + (b - 0xC0);
    return kHigh[b - 0x80];
}

// The CP1251 byte of a character, or '?' when the code page has none.
char Cp1251Byte(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    // Searching the same table backwards keeps both directions in step; a change to an entry
    // alters loading and saving together.
    for (size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at s[i]; returns its length in bytes, 0 when the bytes there are not
// strict UTF-8.
size_t NextUtf8(std::string_view s, size_t i, char32_t& c) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    size_t len = 0;
    // The smallest value that needs this length. A smaller result is an overlong form: C0 80
    // decodes to 0, below 0x80, and is refused.
    char32_t min = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        c = lead & 0x07;
    } else {
        return 0;
    }
    // Refuses a character cut off by the end of the text, and keeps the loop below from reading
    // past it.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = NextUtf8(s, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Cp1251ToUtf8(std::string_view s) {
    std::string out;
    // Two bytes cover a Cyrillic letter; table entries from U+0800 up take three, and the string
    // then grows by itself.
    out.reserve(s.size() * 2);
    for (char ch : s) AppendUtf8(out, Cp1251Char(static_cast<unsigned char>(ch)));
    return out;
}

std::string Utf8ToCp1251(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = NextUtf8(s, i, c);
        if (n == 0) {
            out += '?';
            // Moves on by one byte only, so a valid character right after the bad byte is still
            // found; each bad byte yields its own '?'.
            ++i;
        } else {
            out += Cp1251Byte(c);
            i += n;
        }
    }
    return out;
}

std::string DecodeText(std::string_view bytes, TextEncoding& found) {
    // Validity is tested on the whole input before the mark is looked at: bytes that begin with
    // the mark but break UTF-8 later are decoded as CP1251, mark included. Empty input is valid
    // and is reported as Utf8.
    if (IsValidUtf8(bytes)) {
        if (bytes.starts_with(kBom)) {
            found = TextEncoding::Utf8Bom;
            return std::string(bytes.substr(kBom.size()));
        }
        found = TextEncoding::Utf8;
        return std::string(bytes);
    }
    found = TextEncoding::Cp1251;
    return Cp1251ToUtf8(bytes);
}

std::string EncodeText(std::string_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Cp1251:
            return Utf8ToCp1251(text);
        case TextEncoding::Utf8Bom:
            return std::string(kBom) + std::string(text);
        case TextEncoding::Utf8:
            break;
    }
    return std::string(text);
}

}  // namespace dkf
