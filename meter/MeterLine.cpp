#include "meter/MeterLine.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace dkf {

MeterLine::MeterLine(const Host& host, LineObserver& observer)
    : host_(host),
      observer_(observer),
      BComPort1(std::make_unique<TBComPort>(nullptr, host.comm, host.loop)) {
    // The component's design-time settings.
    BComPort1->SetPort("COM2");
    BComPort1->SetBaudRate(br9600);
    BComPort1->SetStopBits(sb1);
    BComPort1->SetParity(paNone);
}

MeterLine::~MeterLine() = default;

void MeterLine::e1_text(const std::string& s) {
    observer_.StatusText(s);
    ProcessMessages();
}

void MeterLine::t1_text(Integer f) {
    observer_.ElapsedTicks(f);
    ProcessMessages();
}

void MeterLine::SetModemLink(bool up) {
    flag_GSM = up;
    Vmodema = up ? 100 : 20;
}

bool MeterLine::OpenPort(const std::string& name) {
    TBComPort& port = *BComPort1;
    if (!port.Connected()) port.SetPort(name);
    port.SetBaudRate(br9600);
    port.SetStopBits(sb1);
    port.SetParity(paNone);
    SetModemLink(false);
    if (!port.Connected()) port.Open();
    if (!port.Connected()) return false;

    port.SetDTR(true);
    port.SetRTS(true);
    e1_text("COM порт открыт");
    observer_.PortOpened();
    return true;
}

void MeterLine::ClosePort() {
    TBComPort& port = *BComPort1;
    flag_GSM = false;
    observer_.PortClosing();
    Sleep(100);
    ProcessMessages();
    port.Close();
    Sleep(100);
    ProcessMessages();
    e1_text("COM_порт закрыт");
    observer_.PortClosed();
}

void MeterLine::PutParameterRequest(char code) {
    rout[0] = AddressByte(ai);
    rout[1] = kReadParameter;
    rout[2] = static_cast<Byte>(code);
}

void MeterLine::PutPointerRequest(Integer d1, Integer d2, Integer d3, Integer d4) {
    rout[0] = AddressByte(ai);
    rout[1] = kSelectRecord;
    rout[2] = static_cast<Byte>(d1);
    rout[3] = static_cast<Byte>(d2);
    rout[4] = static_cast<Byte>(d3);
    rout[5] = static_cast<Byte>(d4);
}

Reply MeterLine::RequestParameter(char code, const char* failureText) {
    PutParameterRequest(code);
    Err_BUF = failureText;
    send1(kParameterRequestLength, kReplyLength);
    return Reply{S_BUF, otvet};
}

Reply MeterLine::RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                               const char* failureText) {
    PutPointerRequest(d1, d2, d3, d4);
    Err_BUF = failureText;
    send1(kPointerRequestLength, kReplyLength);
    return Reply{S_BUF, otvet};
}

// Looks for the reply in the receive window: the plain address byte, then up to eight characters.
bool MeterLine::ExamineWindow() {
    const auto at = std::find(rin.begin(), rin.end(), static_cast<Byte>(ai));
    if (at == rin.end()) return false;
    const auto pos = at - rin.begin();
    N_BUF = static_cast<Integer>(pos) + 1;
    const auto from = at + 1;
    const auto to = std::min(rin.end(), from + 8);
    S_BUF.assign(from, to);

    if (ReplyToSingle(S_BUF, otvet)) return true;
    // A time reply (hours ":" minutes) is accepted as it stands; otvet keeps its value.
    const auto colon = std::find(rin.begin(), rin.end(), static_cast<Byte>(':'));
    if (colon != rin.end()) {
        N_BUF = static_cast<Integer>(colon - rin.begin()) + 1;
        return true;
    }
    return false;
}

void MeterLine::clear_r() {
    TBComPort& port = *BComPort1;
    if (port.Connected()) {
        for (Integer waiting = port.InBufCount(); waiting > 0; waiting = port.InBufCount()) {
            const Integer n = std::min<Integer>(waiting, static_cast<Integer>(rin.size()));
            if (port.Read(rin.data(), n) <= 0) break;
        }
    }
    rin.fill(0);
}

void MeterLine::send1(Integer w1, Integer r1) {
    LineBusy running(*this);
    TBComPort& port = *BComPort1;
    const Integer count = std::min<Integer>(w1 + r1, static_cast<Integer>(rin.size()));
    povtor = 1;
    do {
        err = 0;
        S_BUF.clear();
        if (port.Connected()) clear_r();
        port.Write(rout.data(), w1);
        while (err <= Vmodema) {
            t1_text(err);
            if (port.Connected() && port.InBufCount() > 0) {
                // Let the rest of the reply arrive before reading it in one piece.
                Sleep(100);
                ProcessMessages();
                port.Read(rin.data(), count);
                err = 0;
                if (ExamineWindow()) return;
            }
            // Blocks until the next tick or until the port hands over received bytes.
            Loop().WaitMessage();
            otvet = kNoReply;
        }
        S_BUF = Err_BUF;
        ++povtor;
        ProcessMessages();
    } while (povtor <= 2);
    ProcessMessages();
}

}  // namespace dkf
