#pragma once
// Number conversions and formatting as the program's runtime does them: "." as the decimal
// separator, conversion errors carrying the runtime's own texts.
#include <stdexcept>
#include <string>

#include "platform/Types.h"

namespace dkf {

// Base of every error that ends a handler and is shown to the operator.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

std::string Trim(const std::string& s);

// Integer from text (blanks around allowed); error "''<text>'' is not a valid integer value".
Integer StrToInt(const std::string& s);
bool TryStrToInt(const std::string& s, Integer& out);
// Floating-point from text with "." as the decimal separator, the one the program always sets
// (blanks around and an exponent allowed);
// error "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& s);
bool TryStrToFloat(const std::string& s, double& out);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dkf
