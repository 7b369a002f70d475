#pragma once
// Opening and closing a meter line: the port, the modem link the phone book box chooses, and the
// identification that follows; and the ports to choose from.
#include <optional>
#include <string>
#include <vector>

#include "link/LinkChoice.h"
#include "meter/MeterLine.h"

namespace dkf {

struct ConnectOutcome {
    bool opened = false;
    std::optional<DialOutcome> dial;    // when the choice was dialed
    std::optional<Identification> id;  // when the meter was asked
    std::string refusal;  // an entry to dial that is no number: the port was not even opened
};

// Opens the port, dials when the choice says so, and identifies the meter at `address` unless the
// choice is a phone book entry without "+7". On a dial without answer the link is left for the
// caller to close. An entry to dial that DialCommand refuses leaves the port closed, its refusal
// shown as the status. Throws EComPort when the port cannot be opened.
ConnectOutcome Connect(MeterLine& line, const std::string& port, const LinkChoice& choice,
                       Integer address, const std::string& addressText, IdentifyView* view);

// Hangs up when a modem link is up or the choice was dialed, then closes the port. Returns true
// when a port was closed.
bool Disconnect(MeterLine& line, const LinkChoice& choice);

// The ports to choose from: the extra ones (the demo's meter) ahead of the machine's.
std::vector<std::string> PortChoices(const std::vector<std::string>& extra);

}  // namespace dkf
