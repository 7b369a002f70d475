/*
 * Turns a link choice into MeterLine calls in a fixed order (open, dial, mark the modem link,
 * identify) and returns at the first stage that fails, so the fields still empty in ConnectOutcome
 * tell how far it got.
 */
#include "link/Connect.h"

#include "meter/Modem.h"
#include "serial/EnumComPorts.h"

namespace dkf {

ConnectOutcome Connect(MeterLine& line, const std::string& port, const LinkChoice& choice,
                       Integer address, const std::string& addressText, IdentifyView* view) {
    using Kind = LinkChoice::Kind;
    ConnectOutcome out;
    if (choice.kind == Kind::Number) {
        // Checked before the port opens: a refused entry leaves nothing to hang up or close.
        out.refusal = DialCommand(choice.entry).refusal;
        if (!out.refusal.empty()) {
            line.e1_text(out.refusal);
            return out;
        }
    }
    out.opened = line.OpenPort(port);
    if (!out.opened) return out;

    if (choice.kind == Kind::None) {
        line.SetModemLink(false);
        out.id = line.DKF_Nomer(address, addressText, view);
    }
    if (choice.kind == Kind::Number) {
        out.dial = line.Dial(choice.entry);
        if (*out.dial != DialOutcome::Connected) return out;
    }
    if (choice.kind == Kind::Number || choice.kind == Kind::Modem) {
        // Must come before the identification: it gives the requests the modem's reply time-out
        // and forgets a carrier loss of an earlier link.
        line.SetModemLink(true);
        out.id = line.DKF_Nomer(address, addressText, view);
    }
    return out;
}

bool Disconnect(MeterLine& line, const LinkChoice& choice) {
    if (!line.Connected()) return false;
    // A dial that failed never got to set the modem flag, so the choice itself has to call for the
    // hang-up.
    if (line.ModemLink() || choice.Dialed()) line.HangUp();
    if (!line.Connected()) return false;
    line.ClosePort();
    return true;
}

std::vector<std::string> PortChoices(const std::vector<std::string>& extra) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    ports.insert(ports.begin(), extra.begin(), extra.end());
    return ports;
}

}  // namespace dkf
