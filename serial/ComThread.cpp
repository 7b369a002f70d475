#include "serial/ComThread.h"

#include "platform/EventLoop.h"
#include "serial/BCPort.h"
#include "serial/ComWindow.h"

namespace dkf {

namespace {

struct EventBit {
    TComEvent event;
    DWORD bit;
};

// Delivery order: errors first, then received characters, then the rest.
constexpr EventBit kDelivery[] = {
    {evError, EV_ERR}, {evRxChar, EV_RXCHAR}, {evTxEmpty, EV_TXEMPTY}, {evRing, EV_RING},
    {evCTS, EV_CTS},   {evDSR, EV_DSR},       {evRLSD, EV_RLSD},       {evRx80Full, EV_RX80FULL},
};

}  // namespace

DWORD EventsToInt(TComEvents Events) {
    DWORD mask = 0;
    for (const auto& e : kDelivery) {
        if (Events.Contains(e.event)) mask |= e.bit;
    }
    return mask;
}

TComEvents IntToEvents(DWORD Mask) {
    TComEvents events;
    for (const auto& e : kDelivery) {
        if (Mask & e.bit) events.Include(e.event);
    }
    return events;
}

TComThread::TComThread(TBComPort* AComPort)
    : FComPort(AComPort),
      FStopEvent(AComPort->FApi.CreateEvent(1, 0)),
      FApi(AComPort->FApi),
      FLoop(AComPort->FLoop),
      FPriority(AComPort->FCTPriority) {
    FApi.SetCommMask(FComPort->FHandle, EventsToInt(FComPort->FEvents));
    FThread = std::thread([this] { Run(); });
}

TComThread::~TComThread() {
    Stop();
    // The thread may be waiting for the main thread to run its delivery: keep serving that
    // while waiting for it to end, or the two would wait for each other.
    if (FLoop.IsMainThread()) FLoop.ServeSynchronizeUntil([this] { return FFinished.load(); });
    FThread.join();
}

void TComThread::Stop() {
    FApi.SetEvent(FStopEvent);
    std::this_thread::yield();
}

void TComThread::Run() {
    SetCurrentThreadPriority(FPriority);
    try {
        Execute();
    } catch (...) {
        // As the platform's threads do: the error ends the thread and is kept, nothing more.
        FFatal = std::current_exception();
    }
    FFinished = true;
    FLoop.NotifyMain();
}

void TComThread::Execute() {
    const HANDLE handle = FComPort->FHandle;
    OVERLAPPED ov{};
    ov.hEvent = FApi.CreateEvent(1, 1);
    DWORD mask = 0;
    // The closing steps also run when a delivery failed: the pending wait refers to `mask` and
    // `ov`, and the events must not outlive the thread.
    struct Closing {
        TComThread& t;
        HANDLE handle;
        HANDLE waitEvent;
        ~Closing() {
            t.FApi.SetCommMask(handle, 0);
            t.FApi.PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
            t.FApi.CloseHandle(waitEvent);
            t.FApi.CloseHandle(t.FStopEvent);
        }
    } closing{*this, handle, ov.hEvent};
    const HANDLE pair[2] = {FStopEvent, ov.hEvent};
    DWORD result;
    do {
        FApi.WaitCommEvent(handle, &mask, &ov);
        result = FApi.WaitForMultipleObjects(2, pair, 0, INFINITE);
        DWORD unused = 0;
        if (result == WAIT_OBJECT_0 + 1 && FApi.GetOverlappedResult(handle, &ov, &unused, 0)) {
            FEvents = IntToEvents(mask);
            switch (FComPort->FSyncMethod) {
                case smThreadSync:
                    FLoop.Synchronize([this] { DoEvents(); });
                    break;
                case smWindowSync:
                    SendEvents();
                    break;
                case smNone:
                    DoEvents();
                    break;
            }
        }
    } while (result == WAIT_OBJECT_0 + 1);
}

void TComThread::DoEvents() {
    for (const auto& e : kDelivery) {
        if (!FEvents.Contains(e.event)) continue;
        switch (e.event) {
            case evError:
                FComPort->CallError();
                break;
            case evRxChar:
                FComPort->CallRxChar();
                break;
            case evTxEmpty:
                FComPort->CallTxEmpty();
                break;
            case evRing:
                FComPort->CallRing();
                break;
            case evCTS:
                FComPort->CallCTSChange();
                break;
            case evDSR:
                FComPort->CallDSRChange();
                break;
            case evRLSD:
                FComPort->CallRLSDChange();
                break;
            case evRx80Full:
                FComPort->CallRx80Full();
                break;
        }
    }
}

void TComThread::SendEvents() {
    for (const auto& e : kDelivery) {
        if (FEvents.Contains(e.event)) FComPort->FWindow->Send(CM_COMPORT, e.bit);
    }
}

}  // namespace dkf
