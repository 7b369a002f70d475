/*
 * Turns numbers into the meter's fixed-width text; volumes go through formatNumber(), which gives
 * up decimals until the value fits.
 */
#include "sim/ValueText.h"

#include <cstdio>

namespace dkfsim {

std::string padValue(std::string_view text) {
    std::string out(text);
    if (out.size() < kValueWidth) out.insert(0, kValueWidth - out.size(), ' ');
    return out;
}

std::string formatNumber(double value, int maxDecimals) {
    char buf[64];
    // With 3 decimals 12345.6789 becomes 12345.679, nine characters, so the next turn yields
    // 12345.68. snprintf returns the full length even when it cuts the text, so the test also
    // holds for huge values.
    for (int decimals = maxDecimals; decimals >= 0; --decimals) {
        const int n =
            std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(kValueWidth), decimals, value);
        if (n >= 0 && static_cast<std::size_t>(n) <= kValueWidth) return buf;
    }
    // Larger than eight digits: the meter's registers never get there, but stay within width.
    std::snprintf(buf, sizeof buf, "%8.2g", value);
    return padValue(buf);
}

std::string formatVolume(std::int64_t litres) {
    return formatNumber(static_cast<double>(litres) / 1000.0, 3);
}

std::string formatHoursMinutes(std::int64_t minutes) {
    char buf[32];
    // 74045 minutes are 1234 hours and 5 minutes, giving 01234:05.
    std::snprintf(buf, sizeof buf, "%05lld:%02lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return buf;
}

std::string formatInteger(std::int64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8lld", static_cast<long long>(value));
    return buf;
}

}  // namespace dkfsim
