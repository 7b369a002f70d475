// Handlers of the port, link and address groups.
#include <filesystem>

#include "app/Unit1.h"
#include "history/HistoryStore.h"
#include "link/Connect.h"
#include "link/LinkChoice.h"
#include "net/NetworkPort.h"
#include "platform/PortHolders.h"
#include "platform/SysUtils.h"
#include "serial/ComTypes.h"

namespace dkf {

namespace {

// The network addresses a meter was read through before, the newest first.
std::vector<std::string> NetworkAddressesUsed(const std::string& historyPath) {
    std::vector<std::string> used;
    std::error_code ignored;
    // Looking is no reason to make a store.
    if (historyPath.empty() || !std::filesystem::exists(historyPath, ignored)) return used;
    try {
        const HistoryStore store(historyPath, 200);
        for (const std::string& port : store.PortsUsed(32)) {
            if (IsNetworkPortName(port) && used.size() < 8) used.push_back(port);
        }
    } catch (const HistoryError&) {
        // Without the store the list offers the serial ports alone.
    }
    return used;
}

}  // namespace

void TForm1::cbPortDropDown(TObject* Sender) {
    (void)Sender;
    std::vector<std::string> ports = NetworkAddressesUsed(historyPath_);
    const std::vector<std::string> serial = PortChoices(extraPorts_);
    ports.insert(ports.end(), serial.begin(), serial.end());
    cbPort.SetItems(ports);
    if (ports.empty()) {
        cbPort.SetText("");
    } else {
        cbPort.SetItemIndex(static_cast<int>(ports.size()) - 1);
    }
}

void TForm1::btnConnectClick(TObject* Sender) {
    (void)Sender;
    const TDateTime started = host_.Now();
    ConnectOutcome r;
    try {
        r = Connect(line_, cbPort.Text(), WindowLinkChoice(telefon.Text()), UpDown1.Position(),
                    Trim(e_Nomer.Text()), this);
    } catch (const EComPort& e) {
        if (e.Reason() != PortFault::Busy) throw;
        // Busy: the device, and the program holding it where the system tells.
        const std::string port = cbPort.Text();
        const std::string device = !port.empty() && port[0] == '/' ? port : "/dev/" + port;
        const std::string holders = DescribeHolders(DeviceHolders(device));
        throw EComPort(std::string(e.what()) + ": " + device +
                           (holders.empty() ? "" : ", его держит " + holders),
                       e.Reason(), e.Cause());
    }
    if (r.id) KeepIdentification(*r.id, started);
    if (r.dial == DialOutcome::NoAnswer) btnDisconnectClick(this);
}

void TForm1::KeepIdentification(const Identification& id, TDateTime started) {
    if (!id.answered) return;
    ToHistory(
        [&](HistoryStore& store, const ReadContext& how) {
            store.SaveIdentification(how, Trim(id.serial), Trim(id.diameter), id.archive);
            // The meter's alarms still open, for the technician on site.
            std::string open;
            for (const StoredAlarm& a : store.Alarms()) {
                if (a.serial == Trim(id.serial) && !a.cleared)
                    open += (open.empty() ? "" : ", ") + a.rule;
            }
            if (!open.empty()) line_.e1_text("Открытые тревоги счетчика: " + open);
        },
        started);
}

void TForm1::btnDisconnectClick(TObject* Sender) {
    (void)Sender;
    // A second click while the hang-up waits would only repeat it.
    if (disconnecting_) return;
    disconnecting_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{disconnecting_};
    Disconnect(line_, WindowLinkChoice(telefon.Text()));
}

void TForm1::e_NomerClick(TObject* Sender) {
    (void)Sender;
    // Not during a readout, and never nested inside another transaction's wait.
    if (stopOffered_) return;
    if (line_.TransactionRunning()) return;
    const TDateTime started = host_.Now();
    KeepIdentification(line_.DKF_Nomer(UpDown1.Position(), Trim(e_Nomer.Text()), this), started);
}

void TForm1::UpDown1MouseDown(TObject* Sender, TMouseButton, TShiftState, int, int) {
    (void)Sender;
    e_Nomer.SetText(std::to_string(UpDown1.Position()));
    Loop().ProcessMessages();
}

void TForm1::UpDown1MouseUp(TObject* Sender, TMouseButton, TShiftState, int, int) {
    (void)Sender;
    e_Nomer.SetText(std::to_string(UpDown1.Position()));
    Loop().ProcessMessages();
}

}  // namespace dkf
