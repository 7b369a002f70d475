#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dkfsim {

// Every value the meter sends is exactly this many ASCII characters.
inline constexpr std::size_t kValueWidth = 8;

// The meter's text for a value it does not have.
inline constexpr std::string_view kMissingValue = "10E10";

// Right-aligns a shorter text to the value width; longer texts are kept as they are.
std::string padValue(std::string_view text);

// Fixed-point text of the value width with as many decimals (up to maxDecimals) as fit.
std::string formatNumber(double value, int maxDecimals);

// Volume from litres: "1234.567", "12345.67", " 512.250", "   0.000".
std::string formatVolume(std::int64_t litres);

// Counter of minutes as hours ":" minutes: "01234:05" (hours padded to five digits).
std::string formatHoursMinutes(std::int64_t minutes);

// Whole number right-aligned: "   12345".
std::string formatInteger(std::int64_t value);

}  // namespace dkfsim
