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
    return Reply{S_BUF, otvet, received_};
}

Reply MeterLine::RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                               const char* failureText) {
    PutPointerRequest(d1, d2, d3, d4);
    Err_BUF = failureText;
    send1(kPointerRequestLength, kReplyLength);
    return Reply{S_BUF, otvet, received_};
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

    if (ReplyToSingle(S_BUF, otvet)) {
        received_ = true;
        return true;
    }
    // A time reply (hours ":" minutes) is accepted as it stands; otvet keeps its value.
    const auto colon = std::find(rin.begin(), rin.end(), static_cast<Byte>(':'));
    if (colon != rin.end()) {
        N_BUF = static_cast<Integer>(colon - rin.begin()) + 1;
        received_ = true;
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

namespace {

// From the first byte of a reply to reading it.
constexpr std::int64_t kSettleMs = 100;
// Fast mode: an incomplete reply is taken once the line has been quiet this long. USB adapters
// and RS-485 converters hand over a reply in bursts that can lie tens of milliseconds apart, so a
// shorter gap would cut replies that the settle reads whole; a GSM link's bursts lie further
// apart still, and there only the settle ends an incomplete reply.
constexpr std::int64_t kQuietGapDirectMs = 50;
// A byte at 9600 baud 8N1 (the line's speed), in microseconds: ten bits.
constexpr std::int64_t kByteUs = 10 * 1000000 / 9600;

}  // namespace

void MeterLine::ReadSettled(Integer count) {
    // Let the rest of the reply arrive before reading it in one piece.
    Sleep(static_cast<int>(kSettleMs));
    ProcessMessages();
    BComPort1->Read(rin.data(), count);
}

void MeterLine::ReadAsItComes(Integer count, Integer replyLength) {
    TBComPort& port = *BComPort1;
    const std::int64_t gap = flag_GSM ? kSettleMs : kQuietGapDirectMs;
    const std::int64_t start = Loop().NowMs();
    std::int64_t last = start;
    Integer filled = 0;
    // The same bytes the settled read takes, the first `count` to arrive, only sooner: the
    // reply is complete once its address byte and the characters after it are in. Until then,
    // the bytes still missing tell how long to sleep before looking again, so that a reply
    // costs a wake-up or two rather than one per byte.
    auto missing = [&]() -> Integer {
        const auto end = rin.begin() + filled;
        const auto at = std::find(rin.begin(), end, static_cast<Byte>(ai));
        if (at == end) return replyLength;
        return std::max<Integer>(0, replyLength - static_cast<Integer>(end - at));
    };
    for (;;) {
        const Integer waiting = port.Connected() ? port.InBufCount() : 0;
        if (waiting > 0 && filled < count) {
            const Integer got = port.Read(rin.data() + filled, std::min(waiting, count - filled));
            if (got > 0) {
                filled += got;
                last = Loop().NowMs();
            }
        }
        const Integer still = missing();
        if (still == 0) break;
        const std::int64_t now = Loop().NowMs();
        if (now - start >= kSettleMs || now - last >= gap) break;
        const std::int64_t due = std::min({(still * kByteUs + 999) / 1000, start + kSettleMs - now,
                                           last + gap - now});
        Sleep(static_cast<int>(std::max<std::int64_t>(1, due)));
    }
    ProcessMessages();
}

void MeterLine::send1(Integer w1, Integer r1) {
    LineBusy running(*this);
    TBComPort& port = *BComPort1;
    const Integer count = std::min<Integer>(w1 + r1, static_cast<Integer>(rin.size()));
    received_ = false;
    povtor = 1;
    do {
        err = 0;
        S_BUF.clear();
        if (port.Connected()) clear_r();
        port.Write(rout.data(), w1);
        while (err <= Vmodema) {
            t1_text(err);
            if (port.Connected() && port.InBufCount() > 0) {
                if (fast_) {
                    ReadAsItComes(count, r1);
                } else {
                    ReadSettled(count);
                }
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
