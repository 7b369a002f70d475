#pragma once
// The modem's dial command.
#include <string>

namespace dkf {

// The dial command for a phone book entry: "ATDT", at most twelve characters of the entry (one
// byte each; characters outside ASCII become '?'), carriage return.
std::string DialCommand(const std::string& entry);

}  // namespace dkf
