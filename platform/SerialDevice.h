#pragma once
// One open serial tty on Linux behind the Win32-shaped calls: termios settings, reads and writes
// with the COMMTIMEOUTS meaning, queue counts, purges, modem lines, and the detection of line
// events for WaitCommEvent. Transfers complete synchronously in the calling thread; only the
// event wait is pending, and it is driven by whoever waits on its event (see CommApiLinux).
#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CommApi.h"
#include "platform/LineStatus.h"
#include "platform/UniqueFd.h"
#include "platform/WaitableEvent.h"

namespace dkf {

class SerialDevice {
public:
    // How long a wait sleeps between looks at lines, counters, a draining transmit queue or a
    // receive queue holding unread bytes: none of these can be waited for with poll().
    static constexpr int kWatchMs = 20;

    // Opens the tty; on failure returns null with the Win32 error code in `error`.
    static std::shared_ptr<SerialDevice> Open(const std::string& path,
                                              std::shared_ptr<LineStatusSource> lines,
                                              DWORD& error);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Each returns ERROR_SUCCESS or a Win32 error code.
    DWORD SetupQueues(DWORD inQueue, DWORD outQueue);
    DWORD SetState(const DCB& dcb);
    DWORD SetTimeouts(const COMMTIMEOUTS& t);
    DWORD Read(void* buffer, DWORD count, DWORD& done);
    DWORD Write(const void* buffer, DWORD count, DWORD& done);
    DWORD ClearError(DWORD& errors, COMSTAT& stat);
    DWORD Purge(DWORD flags);
    DWORD ModemStatus(DWORD& status);
    DWORD Escape(DWORD func);

    // Event wait. SetMask ends a pending wait (with no events). StartWait returns ERROR_SUCCESS
    // when events were already there (the wait completed at once), ERROR_IO_PENDING otherwise.
    DWORD SetMask(DWORD mask);
    DWORD StartWait(DWORD* mask, OVERLAPPED* ov, std::shared_ptr<WaitableEvent> event);
    // Events of the mask that nobody acts on (no handler attached): they are recorded as they
    // happen, but only an event outside this set completes a wait, and it reports them along.
    // Clearing a bit forgets that event if it was recorded: it came while nobody acted on it.
    // While every receive event of the mask is quiet, arrivals are not watched at all; when one
    // stops being quiet, bytes still unread count as new.
    DWORD SetQuiet(DWORD quiet);
    // Ends a pending wait as aborted (the handle is being closed).
    void CancelWait();
    // Lets a waiter read the overlapped record safely against a completion on another thread.
    std::mutex& Mutex() { return mutex_; }

    // What a thread waiting on `event` must watch for this device.
    struct Watch {
        pollfd device{-1, 0, 0};
        pollfd wake{-1, POLLIN, 0};
        int timeoutMs = -1;
    };
    // Looks at the device for the wait pending on `event`. Returns true when the wait completed
    // (the event is set); otherwise fills `watch`. Returns false with nothing to watch when no
    // wait is pending on that event.
    bool Drive(const WaitableEvent* event, Watch& watch);
    // Reports what poll() said about the watched descriptors.
    void Polled(const Watch& watch);

    bool HungUp() const { return hungUp_; }

private:
    struct Token {
        explicit Token() = default;
    };

public:
    SerialDevice(Token, UniqueFd fd, std::shared_ptr<LineStatusSource> lines);

private:
    void Collect();               // under mutex_
    void Complete(DWORD events);  // under mutex_
    // Under mutex_: completes the pending wait when an event outside the quiet set was seen.
    bool CompleteIfDue();
    bool WatchArrivals(bool on);  // under mutex_; false when the epoll set refused the change
    // Under mutex_: a receive event of the mask is outside the quiet set.
    bool ArrivalsMatter() const;
    // Under mutex_: when the receive queue has been read empty, nothing is left unread to report
    // and arrivals are watched again at once, without waking the waiter. False otherwise.
    bool WatchAgainIfReadEmpty();
    void Rebaseline();  // under mutex_
    void MarkHungUp();
    DWORD RxThreshold() const;  // under mutex_

    UniqueFd fd_;
    UniqueFd watch_;                // epoll set of the tty: arrivals while armed, hang-ups always
    bool arrivalsWatched_ = false;  // under mutex_
    std::shared_ptr<LineStatusSource> lines_;
    std::mutex mutex_;
    WaitableEvent wake_{true, false};  // state changed under a waiter's feet
    std::atomic<bool> hungUp_{false};
    bool hasLines_ = false;
    bool hasCounters_ = false;
    unsigned baud_ = 9600;
    COMMTIMEOUTS timeouts_{};
    DWORD inQueue_ = 4096;
    DWORD mask_ = 0;
    DWORD quiet_ = 0;
    DWORD history_ = 0;  // events seen, not yet taken by a wait
    DWORD errors_ = 0;   // CE_* bits not yet taken by ClearCommError
    int rxSeen_ = 0;     // received bytes already reported
    bool txPending_ = false;
    int writers_ = 0;      // writes in progress
    bool outLeft_ = true;  // the transmit queue may hold bytes (none written and drained yet)
    int lineBits_ = 0;
    LineCounters counters_;
    struct Pending {
        DWORD* mask = nullptr;
        OVERLAPPED* ov = nullptr;
        std::shared_ptr<WaitableEvent> event;
    } pending_;
};

}  // namespace dkf
