#pragma once
// The meter line: the port a session talks through (a serial port, or a serial line behind the
// network) and the state of its request/reply transactions, the request frames, identification,
// and the modem's dial and hang-up. The status line and the elapsed-time field of whoever shows
// the session are reached through LineObserver.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "meter/ReceiveWindow.h"
#include "meter/ReplyTime.h"
#include "meter/Requests.h"
#include "meter/SerialLinePort.h"
#include "net/LinePort.h"
#include "net/NetworkPort.h"
#include "platform/Host.h"
#include "platform/Types.h"
#include "serial/BCPort.h"

namespace dkf {

// The value left in otvet while no usable reply has arrived; a request counts as answered when
// otvet is below kAnsweredBelow.
constexpr Single kNoReply = 1.0E11f;
constexpr Single kAnsweredBelow = 9.0E10f;

// What the line tells the one who shows it. Every notification but the two texts is optional.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    // The status line.
    virtual void StatusText(const std::string& text) = 0;
    // The elapsed-time field: ticks of 20 ms since the wait began.
    virtual void ElapsedTicks(Integer ticks) = 0;
    // The port was opened and its control lines raised.
    virtual void PortOpened() {}
    // The modem reported a connection.
    virtual void ModemConnected() {}
    // The hang-up command went out; the guard time follows.
    virtual void ModemHungUp() {}
    // The port is about to be closed by the operator's Disconnect.
    virtual void PortClosing() {}
    // The port was closed and the status says so.
    virtual void PortClosed() {}
};

// One transaction's outcome: the value text (the failure text after two unanswered attempts)
// and the number, kNoReply when no reply converted. `received`: a whole reply came, which may
// still be a time text or the meter's missing-value mark rather than a number.
struct Reply {
    std::string text;
    Single value = kNoReply;
    bool received = false;
    bool Answered() const { return value < kAnsweredBelow; }
};

// What identification found: texts as the address group shows them.
struct Identification {
    bool answered = false;         // the serial number came
    std::string serial = "0000";   // "%5.0f" of the serial number, "0000" when none came
    std::string diameter = " ";    // "%5.0f" of the nominal diameter, " " when none came
    std::optional<bool> archive;   // asked only when the serial number came
};

// Identification's fields as they become known, in the order they are shown; each call carries
// what is known so far.
class IdentifyView {
public:
    virtual ~IdentifyView() = default;
    virtual void ShowSerial(const Identification& id) = 0;
    virtual void ShowDiameter(const Identification& id) = 0;
    virtual void ShowArchive(const Identification& id) = 0;
};

// How a dial ended.
enum class DialOutcome {
    Connected,   // "CONNECT": the meter is on the line
    Refused,     // the modem answered something else (busy, no carrier, ...); the port stays open
    NoAnswer,    // the modem said nothing within 30 s; the link is to be closed
    Stopped,     // given up on request (AbortDial): the modem was told to stop dialing; the link
                 // is to be hung up and closed
};

class MeterLine {
public:
    MeterLine(const Host& host, LineObserver& observer);
    ~MeterLine();
    MeterLine(const MeterLine&) = delete;
    MeterLine& operator=(const MeterLine&) = delete;

    const Host& host() const { return host_; }
    EventLoop& Loop() const { return host_.loop; }
    // The serial component, whichever port is in use.
    TBComPort& Port() { return serial_->Component(); }
    // The port in use: the serial port, or the network's once a network address was opened.
    LinePort& Line() { return *port_; }
    std::string PortName() const { return port_->Name(); }
    bool Connected() const { return port_->LinkUp(); }
    // Every byte sent and received from now on, on whichever port.
    void SetTraceHook(const LineTraceHook& hook);
    // How a network address is connected to.
    void SetNetOptions(const NetOptions& options) { netOptions_ = options; }
    // The reply time-out in milliseconds, for every link; nothing: the link's own (the direct
    // line's 20 ticks, 100 through a modem or a network).
    void SetReplyTimeoutMs(std::optional<int> ms);
    std::optional<int> ReplyTimeoutMs() const { return replyMs_; }
    // The reply time-out in force, in ticks.
    Integer ReplyTimeoutTicks() const { return Vmodema; }

    // The 20 ms tick of the session's pump.
    void Timer_errorTimer() { ++err; }
    // Status line and elapsed-time field, each followed by a pump pass.
    void e1_text(const std::string& s);
    void t1_text(Integer f);

    // Opens the named port (unless it is open) at 9600 8N1, raises DTR and RTS and says so: a
    // serial port, or `tcp://HOST:PORT` or `rfc2217://HOST:PORT`. The reply time-out is the
    // direct line's, a network's on a network. Throws EComPort when the port cannot be opened.
    bool OpenPort(const std::string& name);
    // Lowers the modem flag, closes the port with the pauses the adapters need, and says so.
    void ClosePort();

    // The address talked to from now on (ai).
    void SetAddress(Integer address) {
        if (address != ai) replyTime_.Forget();
        ai = address;
    }
    Integer Address() const { return ai; }
    // A modem link is up: the modem's reply time-out, and a hang-up is due at disconnect.
    void SetModemLink(bool up);
    bool ModemLink() const { return flag_GSM; }
    // The dialed link dropped: the modem said "NO CARRIER" or the carrier detect line fell while
    // the modem link was up. Every transaction after that fails at once without writing; the
    // flag holds until the next link comes up.
    bool CarrierLost() const { return flag_GSM && (rin.CarrierLost() || carrierFell_); }
    // The modem flag alone, as the link choice sets it.
    void SetModemFlag(bool on) { flag_GSM = on; }

    // Parameter request to the meter at the address: address byte, 0xFA, the code.
    Reply RequestParameter(char code, const char* failureText);
    // Archive pointer request: address byte, 0xF5, four digit codes.
    Reply RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4, const char* failureText);

    // Serial number, diameter and archive of the meter at `address`; addressText names it in the
    // status texts. Nothing is asked when the port is closed.
    Identification DKF_Nomer(Integer address, const std::string& addressText, IdentifyView* view);

    // Dials a phone book entry (the port is open). On NoAnswer the status says so; closing the
    // link is the caller's.
    DialOutcome Dial(const std::string& entry);
    // Gives up the dial under way while it waits for the modem's answer (a program asked to
    // stop); the request is forgotten when no dial is waiting.
    void AbortDial() {
        if (dialWaiting_) dialAbort_ = true;
    }
    // Escape, hang-up and lowered control lines, with the modem's guard times.
    void HangUp();
    // Waits until `ticks` ticks have been counted since err was last zeroed, showing the elapsed
    // time and pumping.
    void WaitTicks(int ticks);
    // Waits `ticks` ticks from now, the same way.
    void Pause(int ticks) {
        LineBusy waiting(*this);
        err = 0;
        WaitTicks(ticks);
    }

    // Fast mode: a transaction takes its reply as soon as the reply is complete instead of after
    // the fixed settle. Off by default.
    void SetFastMode(bool on);
    bool FastMode() const { return fast_; }

    // True while a transaction or a modem dialogue waits on the line; a meter operation started
    // from the event pump meanwhile is refused.
    bool TransactionRunning() const { return depth_ > 0; }

    // Reads and discards every waiting byte (a window at a time into rin), then zeroes rin.
    // The modem's "NO CARRIER" among them is still noticed.
    void clear_r();
    // Sends the first w1 bytes of rout and waits for a reply of r1 bytes (plus the echo and any
    // noise ahead of it). Leaves the value text in S_BUF (Err_BUF after two unanswered attempts)
    // and the number in otvet. Only a whole reply counts; one still missing characters when the
    // attempt times out is a failed attempt. A dropped modem link ends it at once, unanswered.
    void send1(Integer w1, Integer r1);

private:
    // Marks a wait on the line for as long as it lives.
    class LineBusy {
    public:
        explicit LineBusy(MeterLine& line) : line_(line) {
            ++line_.depth_;
            line_.Loop().HoldTick();
        }
        ~LineBusy() {
            line_.Loop().ReleaseTick();
            --line_.depth_;
        }
        LineBusy(const LineBusy&) = delete;
        LineBusy& operator=(const LineBusy&) = delete;

    private:
        MeterLine& line_;
    };
    void PutParameterRequest(char code);
    void PutPointerRequest(Integer d1, Integer d2, Integer d3, Integer d4);
    void PutCommand(const std::string& cmd);
    bool ExamineWindow();
    // Appends the waiting bytes to the receive window; returns how many came.
    Integer ReadWaiting();
    // Position of the first whole reply in the receive window, -1 when none is complete.
    Integer FindReply() const { return rin.FindReply(ai); }
    // The carrier detect line changed (the serial component's line event).
    void CarrierChanged(bool on);
    // Reads the reply that has begun to arrive into rin by the port's reading policy; returns
    // whether it was whole at the first look.
    bool ReadReply(Integer replyLength);
    // The reply time-out of the link now up.
    void ChooseReplyTimeout();
    // Before a request to the meter that owes replies of timed-out attempts: lets them arrive and
    // throws them away (up to five time-outs after their request), so that none is taken for the
    // answer to this request.
    void WaitOutLateReplies();
    void ProcessMessages() { host_.loop.ProcessMessages(); }
    void Sleep(int ms) { host_.loop.Sleep(ms); }

    const Host& host_;
    LineObserver& observer_;
    std::unique_ptr<SerialLinePort> serial_;  // the serial component (BComPort1)
    std::unique_ptr<LinePort> net_;           // the network's port, once one was opened
    LinePort* port_;                          // the one in use
    LineTraceHook trace_;
    NetOptions netOptions_;
    std::optional<int> replyMs_;     // the reply time-out set
    std::optional<int> replyTicks_;  // the same in ticks
    int depth_ = 0;
    bool fast_ = false;
    ReplyTime replyTime_;  // fast mode: how long the meter's replies lately take

    std::array<Byte, 20> rout{};  // transmit buffer of requests and modem commands
    ReceiveWindow rin;            // receive window of the attempt in progress
    bool carrierFell_ = false;    // the carrier detect line fell while the modem link was up
    bool dialWaiting_ = false;    // Dial waits for the modem's answer
    bool dialAbort_ = false;      // ... and is to give it up
    bool received_ = false;       // the last transaction got a whole reply
    int owed_ = 0;                // replies of timed-out attempts that may still arrive
    Integer owedAddress_ = 0;     // the meter that owes them
    std::int64_t owedUntil_ = 0;  // pump time after which they no longer come
    std::string S_BUF;            // value text of the last transaction; the modem's answer
    std::string Err_BUF;          // failure text for the next transaction
    Integer N_BUF = 0;            // position found in the receive window
    Single otvet = 0;             // value of the last reply; kNoReply when unanswered
    Integer povtor = 0;           // attempt counter of a transaction
    Integer ai = 0;               // RS-485 address of the meter talked to
    Integer err = 0;              // tick counter, +1 every 20 ms
    Integer Vmodema = 20;         // reply time-out in ticks: 20 direct, 100 through a modem
    bool flag_GSM = false;        // a modem link is up (a hang-up is due at disconnect)
};

}  // namespace dkf
