#include "link/Connect.h"

#include "meter/Modem.h"
#include "serial/EnumComPorts.h"

namespace dkf {

LinkKind LinkKindOf(const std::string& choice) {
    if (choice == "нет модема") return LinkKind::Direct;
    if (choice == "модем") return LinkKind::ModemUp;
    if (choice.find("+7") != std::string::npos) return LinkKind::Dial;
    return LinkKind::Other;
}

ConnectOutcome Connect(MeterLine& line, const std::string& port, const std::string& choice,
                       Integer address, const std::string& addressText, IdentifyView* view) {
    ConnectOutcome out;
    if (LinkKindOf(choice) == LinkKind::Dial) {
        // Checked before the port opens: a refused entry leaves nothing to hang up or close.
        out.refusal = DialCommand(choice).refusal;
        if (!out.refusal.empty()) {
            line.e1_text(out.refusal);
            return out;
        }
    }
    out.opened = line.OpenPort(port);
    if (!out.opened) return out;

    const LinkKind kind = LinkKindOf(choice);
    if (kind == LinkKind::Direct) {
        line.SetModemLink(false);
        out.id = line.DKF_Nomer(address, addressText, view);
    }
    if (kind == LinkKind::Dial) {
        out.dial = line.Dial(choice);
        if (*out.dial != DialOutcome::Connected) return out;
    }
    if (kind == LinkKind::Dial || kind == LinkKind::ModemUp) {
        line.SetModemLink(true);
        out.id = line.DKF_Nomer(address, addressText, view);
    }
    return out;
}

bool Disconnect(MeterLine& line, const std::string& choice) {
    if (!line.Connected()) return false;
    if (line.ModemLink() || LinkKindOf(choice) == LinkKind::Dial) line.HangUp();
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
