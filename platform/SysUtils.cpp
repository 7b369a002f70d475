/*
 * Parses numbers strictly and formats text. Both parsers trim first, then accept the whole
 * remaining text or nothing, and write the result only on success. The throwing forms wrap the Try
 * forms and turn a false into EConvertError, quoting the text as it was given, blanks included.
 */
#include "platform/SysUtils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dkf {

// Control characters count as blanks too. The unsigned cast keeps bytes from 0x80 up, such as
// those of UTF-8 letters, from comparing as negative and being cut off.
std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

bool TryStrToInt(const std::string& s, Integer& out) {
    const std::string t = Trim(s);
    if (t.empty()) return false;
    size_t i = 0;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') {
        neg = t[i] == '-';
        ++i;
    }
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        // Stops long before v could overflow, but lets 2147483648 through because "-2147483648" is
        // valid; without the minus the range check below refuses it.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    out = static_cast<Integer>(v);
    return true;
}

Integer StrToInt(const std::string& s) {
    Integer v = 0;
    if (!TryStrToInt(s, v)) throw EConvertError("''" + s + "'' is not a valid integer value");
    return v;
}

bool TryStrToFloat(const std::string& s, double& out) {
    const std::string t = Trim(s);
    if (t.empty()) return false;
    // Digits, one separator, an optional exponent; nothing else.
    std::string c;
    c.reserve(t.size());
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') c += t[i++];
    bool digits = false;
    bool sep = false;
    for (; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch >= '0' && ch <= '9') {
            digits = true;
            c += ch;
        } else if (ch == '.' && !sep) {
            sep = true;
            c += '.';
        } else {
            break;
        }
    }
    // "5." and ".5" pass, a lone "." does not.
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        c += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) c += t[i++];
        bool expDigits = false;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            expDigits = true;
            c += t[i];
        }
        if (!expDigits) return false;
    }
    if (i != t.size()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(c.c_str(), &end);
    // strtod sets ERANGE for underflow as well: 1e999 is refused, while 1e-999 is accepted as a
    // value at or near zero.
    if (errno == ERANGE && (v > 1.0 || v < -1.0)) return false;
    out = v;
    return true;
}

double StrToFloat(const std::string& s) {
    double v = 0;
    if (!TryStrToFloat(s, v)) throw EConvertError("'" + s + "' is not a valid floating point value");
    return v;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // This pass only measures the length. It uses up ap, so the pass that writes needs the copy.
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace dkf
