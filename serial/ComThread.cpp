#include "serial/ComThread.h"

#include <utility>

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
    HandlersChanged();
    FThread = std::thread([this] { Run(); });
}

void TComThread::HandlersChanged() {
    // An idle event would wake the thread for nothing; the device keeps it for the next wait
    // that completes.
    DWORD quiet = 0;
    for (const auto& e : kDelivery) {
        if (FComPort->FEvents.Contains(e.event) && Idle(e.event)) quiet |= e.bit;
    }
    // A layer that cannot keep events quiet wakes for them: no error.
    FApi.SetCommQuietMask(FComPort->FHandle, quiet);
}

TComThread::~TComThread() {
    Stop();
    // The thread may be waiting for the main thread to run its delivery: keep serving that
    // while waiting for it to end, or the two would wait for each other. A delivery it handed
    // over without waiting runs too, before the port it reports on goes away.
    auto done = [this] { return FFinished.load() && (!FPosted || FLoop.HasRun(FPosted)); };
    if (FLoop.IsMainThread()) FLoop.ServeSynchronizeUntil(done);
    FThread.join();
    if (FPosted && !FLoop.HasRun(FPosted)) {
        try {
            FLoop.Wait(FPosted);
        } catch (...) {
            // The thread has ended: the error has no one left to end.
        }
    }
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
                    Deliver();
                    break;
                case smWindowSync:
                    SendEvents();
                    break;
                case smNone:
                    DoEvents(FEvents);
                    break;
            }
        }
    } while (result == WAIT_OBJECT_0 + 1);
    // A delivery that failed after it was handed over ends the thread like one that failed
    // while the thread waited for it.
    if (FPosted && FLoop.HasRun(FPosted)) FLoop.Wait(std::exchange(FPosted, nullptr));
}

void TComThread::Deliver() {
    // The previous delivery must have run before the next one is handed over; its error ends
    // the thread here.
    if (FPosted) {
        auto previous = std::exchange(FPosted, nullptr);
        FLoop.Wait(previous);
    }
    // The main thread is woken only when the delivery has something to do there.
    if (Idle(FEvents)) return;
    const TComEvents events = FEvents;
    if (HandlerFree(events)) {
        // Nothing runs there but the device reads of the error and received-character
        // dispatchers: the thread goes back to waiting at once instead of waiting for them.
        FPosted = FLoop.HandOver([this, events] {
            try {
                DoEvents(events);
            } catch (...) {
                // End the thread now rather than at its next event.
                FApi.SetEvent(FStopEvent);
                throw;
            }
        });
        return;
    }
    FLoop.Synchronize([this, events] { DoEvents(events); });
}

void TComThread::DoEvents(TComEvents events) {
    for (const auto& e : kDelivery) {
        if (!events.Contains(e.event)) continue;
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

bool TComThread::Attached(TComEvent event) const {
    const TBComPort& p = *FComPort;
    switch (event) {
        case evError:
            return p.OnError.Attached();
        case evRxChar:
            return p.OnRxChar.Attached();
        case evTxEmpty:
            return p.OnTxEmpty.Attached();
        case evRing:
            return p.OnRing.Attached();
        case evCTS:
            return p.OnCTSChange.Attached();
        case evDSR:
            return p.OnDSRChange.Attached();
        case evRLSD:
            return p.OnRLSDChange.Attached();
        case evRx80Full:
            return p.OnRx80Full.Attached();
    }
    return true;
}

bool TComThread::Idle(TComEvent event) const {
    // The error and received-character dispatchers read the device whether or not a handler is
    // attached, but the received characters' count is of no use to an owner that reads by itself.
    if (event == evError) return false;
    if (event == evRxChar && !FComPort->FReaderPolls) return false;
    return !Attached(event);
}

bool TComThread::Idle(TComEvents events) const {
    for (const auto& e : kDelivery) {
        if (events.Contains(e.event) && !Idle(e.event)) return false;
    }
    return true;
}

bool TComThread::HandlerFree(TComEvents events) const {
    for (const auto& e : kDelivery) {
        if (events.Contains(e.event) && Attached(e.event)) return false;
    }
    return true;
}

void TComThread::SendEvents() {
    for (const auto& e : kDelivery) {
        if (FEvents.Contains(e.event) && !Idle(e.event)) {
            FComPort->FWindow->Send(CM_COMPORT, e.bit);
        }
    }
}

}  // namespace dkf
