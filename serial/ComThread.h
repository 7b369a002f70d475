#pragma once
// The event thread of an open port: waits for line events on the device and hands each
// completed wait's events to the port's dispatchers, by the port's hand-over method.
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "platform/CommApi.h"
#include "platform/EventLoop.h"
#include "platform/ThreadPriority.h"
#include "serial/ComTypes.h"

namespace dkf {

class TBComPort;

// Device event mask from an event set and back (other bits are ignored).
DWORD EventsToInt(TComEvents Events);
TComEvents IntToEvents(DWORD Mask);

class TComThread {
public:
    // Sets the device's event mask and starts waiting at once.
    explicit TComThread(TBComPort* AComPort);
    // Stops the thread and waits for its end, serving its pending hand-over meanwhile.
    ~TComThread();
    TComThread(const TComThread&) = delete;
    TComThread& operator=(const TComThread&) = delete;

    void Stop();
    // A handler was attached or detached, or the owner began or stopped reading by itself: tells
    // the device which events nobody acts on now.
    void HandlersChanged();
    // The error that ended the thread early (a dispatcher or handler failed), if any.
    std::exception_ptr FatalException() const { return FFatal; }
    bool Finished() const { return FFinished; }

private:
    void Run();
    void Execute();
    void DoEvents(TComEvents events);
    void SendEvents();
    // smThreadSync: hands the completed wait's events to the main thread.
    void Deliver();
    // An event is idle when its dispatcher would do nothing: no handler attached, and no device
    // state to read on the main thread (received characters have none while the port's owner
    // reads the queue by itself). Idle events are not handed over (a handler attached at that
    // very moment counts as attached just after the event).
    bool Idle(TComEvent event) const;
    bool Idle(TComEvents events) const;
    // Whether a handler is attached for the event; no handler for any event of the set.
    bool Attached(TComEvent event) const;
    bool HandlerFree(TComEvents events) const;

    TBComPort* FComPort;
    TComEvents FEvents;
    HANDLE FStopEvent;
    CommApi& FApi;
    EventLoop& FLoop;
    TThreadPriority FPriority;
    std::exception_ptr FFatal;
    // The last delivery handed over without the thread waiting for it (see Deliver).
    std::shared_ptr<EventLoop::Handover> FPosted;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

}  // namespace dkf
