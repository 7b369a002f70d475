#pragma once
// The serial port component: one COM port with its line settings, queue sizes and time-outs;
// opening and closing, blocking and overlapped transfers, the event thread that hands line
// events to the handlers, the modem-control lines, and the list of ports present.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CommApi.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"
#include "platform/ThreadPriority.h"
#include "platform/Types.h"
#include "serial/Async.h"
#include "serial/CEMess.h"
#include "serial/ComTimeouts.h"
#include "serial/ComTypes.h"
#include "serial/EnumComPorts.h"

namespace dkf {

class TComThread;
class TComWindow;

// Traffic hook: every byte written to or read from an open port (for the technicians' log).
using TTraceHook = std::function<void(bool sent, const Byte* data, std::size_t count)>;

// Hidden-window message that carries one line event (first parameter: its EV_* bit).
inline constexpr unsigned CM_COMPORT = 0x0401;

class TBComPort : public TObject {
public:
    // Line events and errors are handed to the thread of the given event pump, the one of the
    // session that owns the port. The device layer is the machine's unless one is given (tests).
    TBComPort(TObject* AOwner, EventLoop& loop);
    TBComPort(TObject* AOwner, CommApi& api, EventLoop& loop);
    // Closes an open port. A Close that fails still ends the thread and closes the handle here.
    ~TBComPort() override;
    TBComPort(const TBComPort&) = delete;
    TBComPort& operator=(const TBComPort&) = delete;

    bool Open();
    bool Close();
    bool Connected() const { return FConnected; }
    void BeginUpdate() { FUpdate = false; }
    void EndUpdate();

    // Settings. Line settings, queue sizes and time-outs reach an open port at once (unless an
    // update batch is open); Port, SyncMethod and CTPriority are frozen while open (message 14).
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate v);
    TByteSize ByteSize() const { return FByteSize; }
    void SetByteSize(TByteSize v);
    TParity Parity() const { return FParity; }
    void SetParity(TParity v);
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits v);
    const std::string& Port() const { return FPort; }
    void SetPort(const std::string& v);
    Integer InBufSize() const { return FInBufSize; }
    void SetInBufSize(Integer v);
    Integer OutBufSize() const { return FOutBufSize; }
    void SetOutBufSize(Integer v);
    TSyncMethod SyncMethod() const { return FSyncMethod; }
    void SetSyncMethod(TSyncMethod v);
    TThreadPriority CTPriority() const { return FCTPriority; }
    void SetCTPriority(TThreadPriority v);
    TComTimeouts* Timeouts() const { return FTimeouts.get(); }
    void SetTimeouts(const TComTimeouts& v);
    TComEvents Events() const { return FEvents; }
    HANDLE Handle() const { return FHandle; }

    // Transfers. Counts are bytes; a short count is a time-out, not an error.
    Integer WriteAsync(const void* Buffer, Integer Count, PAsync& AsyncPtr);
    Integer Write(const void* Buffer, Integer Count);
    Integer WriteStrAsync(const std::string& Str, PAsync& AsyncPtr);
    Integer WriteStr(const std::string& Str);
    Integer ReadAsync(void* Buffer, Integer Count, PAsync& AsyncPtr);
    Integer Read(void* Buffer, Integer Count);
    Integer ReadStrAsync(std::string& Str, Integer Count, PAsync& AsyncPtr);
    Integer ReadStr(std::string& Str, Integer Count);
    Integer WaitForAsync(PAsync& AsyncPtr);
    bool IsAsyncCompleted(PAsync AsyncPtr);
    void AbortAllAsync();
    Integer InBufCount();
    Integer OutBufCount();
    void ClearBuffer(bool Input, bool Output);

    // Modem-control lines.
    TComSignals Signals();
    void SetDTR(bool State);
    void SetRTS(bool State);

    void SetTraceHook(TTraceHook hook) { FTrace = std::move(hook); }

    // The owner looks at the receive queue by itself for a while (it sleeps for a reply of a
    // known length): received characters need not wake the event thread then, unless a handler
    // acts on them. Off by default.
    void SetReaderPolls(bool on);

    // Line event handlers (plain stores). They run on the main thread with smThreadSync and
    // smWindowSync, on the event thread with smNone.
    TComHandler<TComSignalEvent> OnCTSChange;
    TComHandler<TComSignalEvent> OnDSRChange;
    TComHandler<TComErrorEvent> OnError;
    TComHandler<TNotifyEvent> OnRing;
    TComHandler<TComSignalEvent> OnRLSDChange;
    TComHandler<TNotifyEvent> OnRx80Full;
    TComHandler<TRxCharEvent> OnRxChar;
    TComHandler<TNotifyEvent> OnTxEmpty;

private:
    friend class TComTimeouts;
    friend class TComThread;
    friend class TComWindow;

    void CreateHandle();
    void DestroyHandle();
    void SetupComPort();
    void ApplyBuffer();
    void ApplyDCB();
    void ApplyTimeouts();
    bool Applying() const { return FConnected && FUpdate; }
    void Trace(bool sent, const void* data, DWORD count);
    // Throws CEMess[message]; the reason, unless given, is read from the device layer's error.
    [[noreturn]] void Raise(int message, std::optional<PortFault> reason = std::nullopt) const;

    // Dispatchers, one per line event.
    void CallError();
    void CallRxChar();
    void CallTxEmpty();
    void CallRing();
    void CallCTSChange();
    void CallDSRChange();
    void CallRLSDChange();
    void CallRx80Full();
    // The hidden window's procedure (smWindowSync).
    void WindowMethod(unsigned Msg, DWORD WParam);

    CommApi& FApi;
    DWORD FOpenError = 0;  // why the device could not be opened
    EventLoop& FLoop;
    TObject* FOwner;
    TBaudRate FBaudRate = br9600;
    TByteSize FByteSize = bs8;
    bool FConnected = false;
    TThreadPriority FCTPriority = tpNormal;
    TComEvents FEvents{evRxChar, evTxEmpty, evRing, evCTS, evDSR, evRLSD, evError, evRx80Full};
    std::unique_ptr<TComThread> FEventThread;
    std::atomic<bool> FReaderPolls{false};  // read by the event thread
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    Integer FInBufSize = 2048;
    Integer FOutBufSize = 2048;
    TParity FParity = paNone;
    std::string FPort = "COM2";
    TStopBits FStopBits = sb1;
    TSyncMethod FSyncMethod = smThreadSync;
    std::unique_ptr<TComTimeouts> FTimeouts;
    bool FUpdate = true;
    std::unique_ptr<TComWindow> FWindow;
    TTraceHook FTrace;
};

}  // namespace dkf
