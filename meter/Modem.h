#pragma once
// The modem's dial command.
#include <string>

namespace dkf {

// The dial command for a phone book entry, or why the entry cannot be dialed.
struct DialString {
    std::string command;  // "ATDT", the number, carriage return; empty when refused
    std::string refusal;  // the status text of a refusal, naming the character at fault
};

// The number is the entry's first twelve characters, up to the first blank: what follows is the
// subscriber's name. Only dial characters reach the modem (digits, + * # , W P): any other
// character in the number, a control character above all, would let an entry send the modem a
// command of its own, so such an entry is refused and nothing is sent.
DialString DialCommand(const std::string& entry);

}  // namespace dkf
