#include "link/Connect.h"

#include <algorithm>
#include <cstring>

#include "app/Unit1.h"
#include "meter/Identify.h"
#include "meter/Transaction.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

constexpr int kDialAnswerTicks = 1500;  // 30 s
constexpr int kGuardTicks = 100;        // 2 s
constexpr size_t kDialDigits = 12;

std::vector<std::string> g_extraPorts;
bool g_disconnecting = false;

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

void PutCommand(const std::string& cmd) {
    rout.fill(0);
    std::copy_n(cmd.begin(), std::min(cmd.size(), rout.size()), rout.begin());
}

// Dials the selected phone book entry; true when the modem reported a connection.
bool Dial(TForm1& f) {
    LineBusy busy;
    TBComPort& port = *f.BComPort1;
    flag_GSM = false;
    const std::string cmd = DialCommand(f.telefon.Text());
    PutCommand(cmd);
    port.Write(rout.data(), static_cast<Integer>(cmd.size()));
    e1_text(cmd.substr(0, cmd.size() - 1));

    // The modem echoes the command: let it arrive, then throw it away.
    Sleep(100);
    port.ClearBuffer(true, true);
    Sleep(3000);

    err = 0;
    S_BUF.clear();
    bool answered = false;
    while (err < kDialAnswerTicks && !answered) {
        e1_text("модем соединяется ");
        t1_text(err);
        if (port.Connected() && port.InBufCount() > 0) {
            Sleep(100);
            port.Read(rin.data(), 15);
            S_BUF.assign(rin.begin(), rin.begin() + 15);
            answered = true;
        }
        if (!answered) Application().WaitMessage();
    }
    if (!answered) {
        flag_GSM = false;
        e1_text("модем не ответил");
        ProcessMessages();
        Sleep(1000);
        f.btnDisconnectClick(&f);
        return false;
    }
    if (Contains(S_BUF, "CO")) {
        e1_text("модем соединился");
        f.telefon.SetTag(f.telefon.ItemIndex());
        flag_GSM = true;
        Vmodema = 100;
        f.btnConnect.SetEnabled(false);
        f.cbPort.SetEnabled(false);
        f.btnDisconnect.SetEnabled(true);
        return true;
    }
    if (Contains(S_BUF, "NO C")) e1_text("нет частоты");
    if (Contains(S_BUF, "NO A")) e1_text("абонент не отвечает");
    if (Contains(S_BUF, "NO D")) e1_text("отсутств.сигнал");
    if (Contains(S_BUF, "BU")) e1_text("модем занят");
    flag_GSM = false;
    ProcessMessages();
    return false;
}

}  // namespace

void WaitTicks(int ticks) {
    while (err < ticks) {
        t1_text(err);
        if (err < ticks) Application().WaitMessage();
    }
}

std::string DialCommand(const std::string& entry) {
    std::string cmd = "ATDT";
    size_t chars = 0;
    for (size_t i = 0; i < entry.size() && chars < kDialDigits; ++chars) {
        const auto c = static_cast<unsigned char>(entry[i]);
        if (c < 0x80) {
            cmd += static_cast<char>(c);
            ++i;
        } else {
            // One byte per character: a multi-byte UTF-8 character is sent as '?'.
            cmd += '?';
            ++i;
            while (i < entry.size() && (static_cast<unsigned char>(entry[i]) & 0xC0) == 0x80) ++i;
        }
    }
    cmd += '\r';
    return cmd;
}

void SetExtraPorts(std::vector<std::string> ports) { g_extraPorts = std::move(ports); }

void TForm1::cbPortDropDown(TObject* Sender) {
    (void)Sender;
    std::vector<std::string> ports;
    EnumComPorts(ports);
    ports.insert(ports.begin(), g_extraPorts.begin(), g_extraPorts.end());
    cbPort.SetItems(ports);
    if (ports.empty()) {
        cbPort.SetText("");
    } else {
        cbPort.SetItemIndex(static_cast<int>(ports.size()) - 1);
    }
}

void TForm1::btnConnectClick(TObject* Sender) {
    (void)Sender;
    DecimalSeparator = '.';
    TBComPort& port = *BComPort1;
    if (!port.Connected()) port.SetPort(cbPort.Text());
    port.SetBaudRate(br9600);
    port.SetStopBits(sb1);
    port.SetParity(paNone);
    flag_GSM = false;
    Vmodema = 20;
    if (!port.Connected()) port.Open();
    if (!port.Connected()) return;

    port.SetDTR(true);
    port.SetRTS(true);
    e1_text("COM порт открыт");
    btnConnect.SetEnabled(false);
    cbPort.SetEnabled(false);
    btnDisconnect.SetEnabled(true);

    if (telefon.Text() == "нет модема") {
        flag_GSM = false;
        Vmodema = 20;
        DKF_Nomer();
    }
    if (Contains(telefon.Text(), "+7")) {
        if (!Dial(*this)) return;
    }
    if (e1_DATA.Text() == "модем соединился" || telefon.Text() == "модем") {
        flag_GSM = true;
        Vmodema = 100;
        DKF_Nomer();
    }
}

void TForm1::btnDisconnectClick(TObject* Sender) {
    (void)Sender;
    // A second click while the hang-up waits would only repeat it.
    if (g_disconnecting) return;
    g_disconnecting = true;
    struct Reset {
        ~Reset() { g_disconnecting = false; }
    } reset;

    TBComPort& port = *BComPort1;
    if (port.Connected() && (flag_GSM || Contains(telefon.Text(), "+7"))) {
        LineBusy busy;
        err = 0;
        flag_GSM = false;
        e1_text("модем отсоединяется");
        WaitTicks(kGuardTicks);

        PutCommand("+++");
        clear_r();
        if (port.Connected()) port.Write(rout.data(), 3);
        err = 0;
        WaitTicks(kGuardTicks);

        PutCommand("ATH\r");
        clear_r();
        if (port.Connected()) port.Write(rout.data(), 4);
        telefon.SetItemIndex(telefon.Tag());
        err = 0;
        WaitTicks(kGuardTicks);

        if (port.Connected()) {
            port.SetDTR(false);
            port.SetRTS(false);
        }
    }
    if (port.Connected()) {
        flag_GSM = false;
        str23_30 = itimer;
        if (ButtonM.Caption() == "Стоп") ButtonM.SetCaption("За месяц");
        if (ButtonS.Caption() == "Стоп") ButtonS.SetCaption("За сутки");
        Sleep(100);
        ProcessMessages();
        port.Close();
        Sleep(100);
        ProcessMessages();
        e1_text("COM_порт закрыт");
        nomerdkf.SetText("0000");
        diameter.SetText(" ");
        e_DATA.SetText(" ");
        btnConnect.SetEnabled(true);
        cbPort.SetEnabled(true);
        btnDisconnect.SetEnabled(false);
    }
}

}  // namespace dkf
