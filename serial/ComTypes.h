#pragma once
// Settings, event sets and handler types of the serial port component.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace dkf {

// Ordinals matter: speeds index CBaudRate; sizes, parities and stop bits map to device values.
enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
inline constexpr Integer CBaudRate[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                        19200, 38400, 56000, 57600, 115200, 128000, 256000};
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

enum TComEvent { evRxChar, evTxEmpty, evRing, evCTS, evDSR, evRLSD, evError, evRx80Full };
enum TComSignal { csCTS, csDSR, csRing, csRLSD };
enum TComError { ceFrame, ceRxParity, ceOverrun, ceBreak, ceIO, ceMode, ceRxOver, ceTxFull };

// A set over an enumeration; the first value is bit 0.
template <typename E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }
    constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
    constexpr void Include(E v) { bits_ |= 1u << static_cast<unsigned>(v); }
    constexpr void Exclude(E v) { bits_ &= ~(1u << static_cast<unsigned>(v)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.bits_ == b.bits_; }

private:
    std::uint32_t bits_ = 0;
};

using TComEvents = TEnumSet<TComEvent>;
using TComSignals = TEnumSet<TComSignal>;
using TComErrors = TEnumSet<TComError>;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TComSignalEvent = std::function<void(TObject* Sender, bool State)>;
using TComErrorEvent = std::function<void(TObject* Sender, TComErrors Errors)>;
using TRxCharEvent = std::function<void(TObject* Sender, Integer Count)>;

// A handler field of the port: stored, tested and called like the callable it holds, on the
// thread that handles the port's events. Beside it, a mark that any thread may read to learn
// whether a handler is attached, without touching the callable.
template <typename Fn>
class TComHandler {
public:
    TComHandler() = default;
    TComHandler(const TComHandler&) = delete;
    TComHandler& operator=(const TComHandler&) = delete;

    template <typename F>
    TComHandler& operator=(F&& f) {
        const bool was = Attached();
        fn_ = std::forward<F>(f);
        attached_.store(static_cast<bool>(fn_), std::memory_order_relaxed);
        if (was != Attached() && changed_) changed_();
        return *this;
    }
    // Run after a store that attaches or detaches a handler (the owner's, set once).
    void SetChangeHook(std::function<void()> hook) { changed_ = std::move(hook); }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    template <typename... Args>
    void operator()(Args&&... args) const {
        fn_(std::forward<Args>(args)...);
    }
    // From any thread; may lag a store made on another thread at that very moment.
    bool Attached() const { return attached_.load(std::memory_order_relaxed); }

private:
    Fn fn_;
    std::atomic<bool> attached_{false};
    std::function<void()> changed_;
};

// Why a port failed, as far as a front end explains it (the command line's advice, the window's
// naming of the program that holds a busy device). Read once from the device layer's error where
// the exception is raised; the texts themselves name the call that failed.
enum class PortFault {
    Unknown,       // only the text tells
    NoSuchPort,    // the open found no device of that name
    Busy,          // another program holds the device
    NoPermission,  // this user may not open the device
    NotSerial,     // the device is no serial port
    Gone,          // the device went away (an unplugged adapter)
    TooManyFiles,  // this process or the system is at its limit of open files
};

// The fault behind a device layer's error met after the device opened: a device that is no
// longer there, no descriptor left, or nothing a front end can say more about.
PortFault PortFaultOf(std::uint32_t code);

// The component's one exception class; its message is always a CEMess text.
class EComPort : public Exception {
public:
    using Exception::Exception;
    // `cause`: the device layer's error code behind it.
    EComPort(const std::string& text, PortFault reason, std::uint32_t cause = 0)
        : Exception(text), reason_(reason), cause_(cause) {}
    PortFault Reason() const { return reason_; }
    // The device layer's error behind it (ERROR_DEVICE_NOT_CONNECTED, ...); 0 when unknown.
    std::uint32_t Cause() const { return cause_; }

private:
    PortFault reason_ = PortFault::Unknown;
    std::uint32_t cause_ = 0;
};

}  // namespace dkf
