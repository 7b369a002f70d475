/*
 * Converts reply text to a number, leaving the caller's value untouched on failure.
 */
#include "meter/Requests.h"

#include <cfloat>
#include <cmath>

#include "platform/SysUtils.h"

namespace dkf {

std::string ValueText(const std::string& s) {
    const auto nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

bool ReplyToSingle(const std::string& reply, Single& value) {
    double d = 0;
    if (!TryStrToFloat(ValueText(reply), d)) return false;
    // Checked while still a double: 1e39 is finite there but exceeds FLT_MAX.
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    value = static_cast<Single>(d);
    return true;
}

}  // namespace dkf
