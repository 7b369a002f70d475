#include "meter/Requests.h"

#include <cfloat>
#include <cmath>

#include "app/Globals.h"
#include "meter/Transaction.h"
#include "platform/SysUtils.h"

namespace dkf {

void PutParameterRequest(char code) {
    rout[0] = AddressByte(ai);
    rout[1] = kReadParameter;
    rout[2] = static_cast<Byte>(code);
}

void PutPointerRequest(Integer d1, Integer d2, Integer d3, Integer d4) {
    rout[0] = AddressByte(ai);
    rout[1] = kSelectRecord;
    rout[2] = static_cast<Byte>(d1);
    rout[3] = static_cast<Byte>(d2);
    rout[4] = static_cast<Byte>(d3);
    rout[5] = static_cast<Byte>(d4);
}

void RequestParameter(char code, const char* failureText) {
    PutParameterRequest(code);
    Err_BUF = failureText;
    send1(kParameterRequestLength, kReplyLength);
}

void RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4, const char* failureText) {
    PutPointerRequest(d1, d2, d3, d4);
    Err_BUF = failureText;
    send1(kPointerRequestLength, kReplyLength);
}

std::string ValueText(const std::string& s) {
    const auto nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

bool ReplyToSingle(const std::string& reply, Single& value) {
    double d = 0;
    if (!TryStrToFloat(ValueText(reply), d)) return false;
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    value = static_cast<Single>(d);
    return true;
}

}  // namespace dkf
