#include "meter/MeterLine.h"

#include <algorithm>
#include <utility>

#include "platform/SysUtils.h"

namespace dkf {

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
// Whole milliseconds that `bytes` take on the line.
std::int64_t LineMs(Integer bytes) {
    return (bytes * kByteUs + 999) / 1000;
}
// Reply time-outs in ticks: the direct line's, and a modem's or a network's with their delays.
constexpr Integer kDirectReplyTicks = 20;
constexpr Integer kRemoteReplyTicks = 100;

// While it lives, the port's owner looks at the receive queue by itself, and received bytes do
// not wake the port's event thread.
class ReaderPolling {
public:
    ReaderPolling(LinePort& port, bool on) : port_(on ? &port : nullptr) {
        if (port_) port_->ReaderPolls(true);
    }
    ~ReaderPolling() { End(); }
    ReaderPolling(const ReaderPolling&) = delete;
    ReaderPolling& operator=(const ReaderPolling&) = delete;
    void End() {
        if (port_) std::exchange(port_, nullptr)->ReaderPolls(false);
    }

private:
    LinePort* port_;
};

}  // namespace

MeterLine::MeterLine(const Host& host, LineObserver& observer)
    : host_(host),
      observer_(observer),
      serial_(std::make_unique<SerialLinePort>(host.comm, host.loop)),
      port_(serial_.get()),
      replyTime_(kSettleMs) {
    serial_->onCarrier = [this](bool on) { CarrierChanged(on); };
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

void MeterLine::SetTraceHook(const LineTraceHook& hook) {
    trace_ = hook;
    serial_->SetTraceHook(hook);
    if (net_) net_->SetTraceHook(hook);
}

void MeterLine::SetFastMode(bool on) {
    fast_ = on;
    port_->SetReadPolicy(on ? ReadPolicy::AsItComes : ReadPolicy::Settled);
}

void MeterLine::SetReplyTimeoutMs(std::optional<int> ms) {
    replyTicks_.reset();
    replyMs_ = ms;
    if (ms) replyTicks_ = std::max(1, (*ms + EventLoop::kTickMs - 1) / EventLoop::kTickMs);
    ChooseReplyTimeout();
}

void MeterLine::ChooseReplyTimeout() {
    const bool remote = flag_GSM || port_->OverNetwork();
    Vmodema = replyTicks_ ? *replyTicks_ : remote ? kRemoteReplyTicks : kDirectReplyTicks;
}

void MeterLine::SetModemLink(bool up) {
    flag_GSM = up;
    ChooseReplyTimeout();
    replyTime_.Forget();
    if (up) {
        rin.ResetCarrier();
        carrierFell_ = false;
    }
}

void MeterLine::CarrierChanged(bool on) {
    if (!on && flag_GSM) carrierFell_ = true;
}

bool MeterLine::OpenPort(const std::string& name) {
    if (!Connected()) {
        if (IsNetworkPortName(name)) {
            std::string error;
            const std::optional<NetAddress> address = ParseNetAddress(name, &error);
            if (!address) throw EComPort(error);
            net_ = MakeNetworkPort(*address, Loop(), netOptions_);
            net_->SetTraceHook(trace_);
            net_->onCarrier = [this](bool on) { CarrierChanged(on); };
            port_ = net_.get();
        } else {
            port_ = serial_.get();
        }
        port_->SetReadPolicy(fast_ ? ReadPolicy::AsItComes : ReadPolicy::Settled);
    }
    SetModemLink(false);
    if (port_->OverNetwork()) {
        // A connection takes round trips, a name look-up more: the pump goes on meanwhile.
        LineBusy connecting(*this);
        port_->Open(name);
    } else {
        port_->Open(name);
    }
    if (!Connected()) return false;

    port_->SetControlLines(true, true);
    e1_text("COM порт открыт");
    observer_.PortOpened();
    return true;
}

void MeterLine::ClosePort() {
    LinePort& port = *port_;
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

// Looks for a whole reply in the receive window: the plain address byte, then eight characters.
bool MeterLine::ExamineWindow() {
    const Integer pos = FindReply();
    if (pos < 0) return false;
    N_BUF = pos + 1;
    S_BUF = rin.ReplyText(pos);
    // A time reply (hours ":" minutes) is taken as it stands; it has no number.
    Single value = 0;
    otvet = ClassifyReply(S_BUF, value) == ReplyShape::Value ? value : kNoReply;
    received_ = true;
    return true;
}

void MeterLine::clear_r() {
    LinePort& port = *port_;
    if (port.LinkUp()) {
        for (Integer waiting = port.Waiting(); waiting > 0; waiting = port.Waiting()) {
            const Integer n = std::min<Integer>(waiting, ReceiveWindow::kSize);
            const Integer got = port.Read(rin.data(), n);
            if (got <= 0) break;
            rin.Watch(rin.data(), got);
        }
    }
    rin.Clear();
}

Integer MeterLine::ReadWaiting() {
    return port_->ReadWaiting([this](const Byte* bytes, Integer count) {
        rin.Watch(bytes, count);
        rin.Append(bytes, count);
    });
}

bool MeterLine::ReadReply(Integer replyLength) {
    ReplyRead r;
    // A reply is complete once its address byte and the characters after it are in.
    r.missing = [this, replyLength] { return rin.Missing(ai, replyLength); };
    r.gapMs = flag_GSM || port_->OverNetwork() ? kSettleMs : kQuietGapDirectMs;
    r.settleMs = kSettleMs;
    return port_->ReadReply(Loop(), r, [this](const Byte* bytes, Integer count) {
        rin.Watch(bytes, count);
        rin.Append(bytes, count);
    });
}

namespace {

// A reply that missed its attempt comes within this many time-outs of its request or not at all:
// a meter that answers late, a GSM link that stalls for seconds.
constexpr int kLateTimeouts = 5;
constexpr std::int64_t kTickMs = 20;

}  // namespace

void MeterLine::WaitOutLateReplies() {
    if (owed_ == 0) return;
    // A late reply carries its meter's address: a request to another meter cannot take it.
    if (ai != owedAddress_) return;
    LinePort& port = *port_;
    // Before anything else is asked of the meter, the replies it still owes are let in and thrown
    // away; the wait ends as soon as every one has come.
    err = 0;
    rin.Restart();
    int came = 0;
    while (port.LinkUp() && came < owed_ && Loop().NowMs() < owedUntil_ && !CarrierLost()) {
        if (port.Waiting() > 0) {
            ReadWaiting();
            for (Integer pos = FindReply(); pos >= 0; pos = FindReply()) {
                ++came;
                rin.DropThrough(pos);
            }
        }
        Loop().WaitMessage();
    }
    owed_ = 0;
    clear_r();
}

void MeterLine::send1(Integer w1, Integer r1) {
    LineBusy running(*this);
    LinePort& port = *port_;
    received_ = false;
    // Nothing goes out on a dropped link: the modem would take it for commands.
    if (CarrierLost()) {
        S_BUF = Err_BUF;
        otvet = kNoReply;
        return;
    }
    WaitOutLateReplies();
    povtor = 1;
    do {
        err = 0;
        S_BUF.clear();
        otvet = kNoReply;
        if (port.LinkUp()) clear_r();
        // Fast mode sleeps through the time the meter's replies have lately taken, so that the
        // reply is mostly whole at the first look; its bytes meanwhile wake nobody. It never
        // sleeps past the settle, and a reply whole sooner is read no later than the settled
        // read would read it.
        const std::int64_t dueMs = fast_ ? replyTime_.DueMs() : 0;
        ReaderPolling polling(port, dueMs > 0);
        port.Write(rout.data(), w1);
        const std::int64_t sentAt = Loop().NowMs();
        if (dueMs > 0) Sleep(static_cast<int>(dueMs));
        bool begun = false;
        // The attempt's time-out counts from the request, however the reply trickles in.
        for (bool firstPass = true; err <= Vmodema; firstPass = false) {
            t1_text(err);
            const bool arrived = port.LinkUp() && port.Waiting() > 0;
            if (!arrived) {
                // Nothing there yet: the first byte is to wake this thread as soon as it comes.
                polling.End();
            } else {
                if (begun) {
                    ReadWaiting();
                } else {
                    const bool wholeAtOnce = ReadReply(r1);
                    if (fast_ && FindReply() >= 0) {
                        replyTime_.Learn(dueMs > 0 && firstPass && wholeAtOnce,
                                         Loop().NowMs() - sentAt, LineMs(r1));
                    }
                }
                begun = true;
                if (ExamineWindow()) {
                    err = 0;
                    return;
                }
            }
            if (CarrierLost()) break;
            // Blocks until the next tick or until the port hands over received bytes.
            Loop().WaitMessage();
        }
        S_BUF = Err_BUF;
        otvet = kNoReply;
        if (CarrierLost()) {
            // No reply comes over a dropped link, nor is a second attempt of any use.
            ProcessMessages();
            return;
        }
        // Its reply may still come, while a later request waits for its own.
        if (owedAddress_ != ai) owed_ = 0;
        ++owed_;
        owedAddress_ = ai;
        owedUntil_ = sentAt + kLateTimeouts * (Vmodema + 1) * kTickMs;
        ++povtor;
        ProcessMessages();
    } while (povtor <= 2);
    ProcessMessages();
}

}  // namespace dkf
