/*
 * Maps numeric handles to serial devices and events, and turns Win32-style calls into calls on the
 * object behind the handle. Reads and writes finish within the call and fill the overlapped record
 * at once. A comm event wait can stay pending, and then whoever waits on its event drives the
 * device from WaitForMultipleObjects. mutex_ guards the handle table: objects are looked up under
 * it and used through shared pointers afterwards, so a close on another thread does not destroy
 * one in use. Failures leave a per-thread reason for GetLastError.
 */
#include "platform/CommApiLinux.h"

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/WaitableEvent.h"

namespace dkf {

namespace {
// Success does not clear it, so the value means something only right after a failed call.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

LinuxCommApi::LinuxCommApi(std::shared_ptr<LineStatusSource> lines)
    : lines_(lines ? std::move(lines) : MakeDriverLineStatus()) {}

LinuxCommApi::~LinuxCommApi() = default;

BOOL LinuxCommApi::Fail(DWORD error) {
    t_lastError = error;
    return 0;
}

// Turns a device's error code into the BOOL convention: ERROR_SUCCESS gives 1, any other code is
// stored as the reason and gives 0.
BOOL LinuxCommApi::Result(DWORD error) {
    return error == ERROR_SUCCESS ? 1 : Fail(error);
}

DWORD LinuxCommApi::GetLastError() {
    return t_lastError;
}

HANDLE LinuxCommApi::Add(Entry e) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handle values are never reused, so a stale handle cannot reach a newer object.
    const HANDLE h = next_;
    // Starting from 0x100, the first handles are 0x100, 0x104 and 0x108.
    next_ += 4;
    handles_.emplace(h, std::move(e));
    return h;
}

// Null for an unknown handle and equally for the handle of an event. The returned pointer keeps
// the device alive after the lock is dropped, even if the handle is closed meanwhile.
std::shared_ptr<SerialDevice> LinuxCommApi::Device(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : it->second.device;
}

std::shared_ptr<WaitableEvent> LinuxCommApi::Event(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : it->second.event;
}

void LinuxCommApi::Finish(OVERLAPPED* ov, DWORD count, const std::shared_ptr<WaitableEvent>& ev) {
    if (!ov) return;
    // Status and count are stored before the event is set, so a thread woken by it finds them
    // filled in.
    ov->Internal = ERROR_SUCCESS;
    ov->InternalHigh = count;
    if (ev) ev->Set();
}

HANDLE LinuxCommApi::CreateFile(const std::string& path) {
    DWORD error = ERROR_SUCCESS;
    auto dev = SerialDevice::Open(path, lines_, error);
    if (!dev) {
        t_lastError = error;
        return INVALID_HANDLE_VALUE;
    }
    return Add(Entry{std::move(dev), nullptr, {}});
}

BOOL LinuxCommApi::CloseHandle(HANDLE h) {
    Entry e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(h);
        if (it == handles_.end()) return Fail(ERROR_INVALID_HANDLE);
        // The entry is moved out so that its objects are released after the lock is dropped, not
        // under it.
        e = std::move(it->second);
        handles_.erase(it);
    }
    // Another thread may still hold the device, so destruction can come later than the close; the
    // pending wait is therefore cancelled explicitly.
    if (e.device) e.device->CancelWait();
    return 1;
}

BOOL LinuxCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    auto dev = Device(h);
    return dev ? Result(dev->SetupQueues(inQueue, outQueue)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::SetCommState(HANDLE h, const DCB& dcb) {
    auto dev = Device(h);
    return dev ? Result(dev->SetState(dcb)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) {
    auto dev = Device(h);
    return dev ? Result(dev->SetTimeouts(t)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
    auto dev = Device(h);
    if (!dev) return Fail(ERROR_INVALID_HANDLE);
    auto ev = ov ? Event(ov->hEvent) : nullptr;
    // A set state left by an earlier operation would otherwise look like the completion of this
    // one.
    if (ev) ev->Reset();
    DWORD got = 0;
    // On failure the record is not written and the event stays reset, so the caller must go by the
    // return value and not wait on the event.
    if (DWORD e = dev->Read(buffer, count, got)) return Fail(e);
    if (done) *done = got;
    Finish(ov, got, ev);
    return 1;
}

BOOL LinuxCommApi::WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done,
                             OVERLAPPED* ov) {
    auto dev = Device(h);
    if (!dev) return Fail(ERROR_INVALID_HANDLE);
    auto ev = ov ? Event(ov->hEvent) : nullptr;
    if (ev) ev->Reset();
    DWORD put = 0;
    if (DWORD e = dev->Write(buffer, count, put)) return Fail(e);
    if (done) *done = put;
    Finish(ov, put, ev);
    return 1;
}

BOOL LinuxCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) {
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    // The record alone tells the result; the device is needed only to guard a record whose
    // event wait another thread may complete. A record with nothing started reads as 0 bytes.
    auto dev = Device(h);
    auto read = [&](std::uintptr_t& status, std::uintptr_t& count) {
        if (dev) {
            std::lock_guard<std::mutex> lock(dev->Mutex());
            status = ov->Internal;
            count = ov->InternalHigh;
        } else {
            status = ov->Internal;
            count = ov->InternalHigh;
        }
    };
    std::uintptr_t status = 0, count = 0;
    read(status, count);
    if (wait && status == ERROR_IO_PENDING) {
        // Waiting on the event also polls the device linked to it, so this thread can complete the
        // pending wait itself. The record has to be read again afterwards, as it was filled in
        // meanwhile.
        WaitForSingleObject(ov->hEvent, INFINITE);
        read(status, count);
    }
    if (status == ERROR_IO_PENDING) return Fail(ERROR_IO_INCOMPLETE);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    if (done) *done = static_cast<DWORD>(count);
    return 1;
}

BOOL LinuxCommApi::SetCommMask(HANDLE h, DWORD mask) {
    auto dev = Device(h);
    return dev ? Result(dev->SetMask(mask)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::SetCommQuietMask(HANDLE h, DWORD quiet) {
    auto dev = Device(h);
    return dev ? Result(dev->SetQuiet(quiet)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
    auto dev = Device(h);
    if (!dev) return Fail(ERROR_INVALID_HANDLE);
    if (!mask || !ov) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<WaitableEvent> ev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(ov->hEvent);
        if (it == handles_.end() || !it->second.event) return Fail(ERROR_INVALID_HANDLE);
        ev = it->second.event;
        // Links the event to the device before the wait starts, so that a thread waiting on the
        // event knows which device to poll. The link is weak and does not keep a closed device
        // alive; a later call with the same event replaces it.
        it->second.driver = dev;
    }
    return Result(dev->StartWait(mask, ov, std::move(ev)));
}

BOOL LinuxCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    auto dev = Device(h);
    if (!dev) return Fail(ERROR_INVALID_HANDLE);
    // Collected in locals because either out pointer may be null, and so that neither is written
    // on failure.
    DWORD e = 0;
    COMSTAT s{};
    if (DWORD r = dev->ClearError(e, s)) return Fail(r);
    if (errors) *errors = e;
    if (stat) *stat = s;
    return 1;
}

BOOL LinuxCommApi::PurgeComm(HANDLE h, DWORD flags) {
    auto dev = Device(h);
    return dev ? Result(dev->Purge(flags)) : Fail(ERROR_INVALID_HANDLE);
}

BOOL LinuxCommApi::GetCommModemStatus(HANDLE h, DWORD* status) {
    auto dev = Device(h);
    if (!dev) return Fail(ERROR_INVALID_HANDLE);
    DWORD s = 0;
    if (DWORD e = dev->ModemStatus(s)) return Fail(e);
    if (status) *status = s;
    return 1;
}

BOOL LinuxCommApi::EscapeCommFunction(HANDLE h, DWORD func) {
    auto dev = Device(h);
    return dev ? Result(dev->Escape(func)) : Fail(ERROR_INVALID_HANDLE);
}

HANDLE LinuxCommApi::CreateEvent(BOOL manualReset, BOOL initialState) {
    auto ev = std::make_shared<WaitableEvent>(manualReset != 0, initialState != 0);
    return Add(Entry{nullptr, std::move(ev), {}});
}

BOOL LinuxCommApi::SetEvent(HANDLE h) {
    auto ev = Event(h);
    if (!ev) return Fail(ERROR_INVALID_HANDLE);
    ev->Set();
    return 1;
}

BOOL LinuxCommApi::ResetEvent(HANDLE h) {
    auto ev = Event(h);
    if (!ev) return Fail(ERROR_INVALID_HANDLE);
    ev->Reset();
    return 1;
}

DWORD LinuxCommApi::WaitForSingleObject(HANDLE h, DWORD ms) {
    return WaitForMultipleObjects(1, &h, 0, ms);
}

// Each round first tries to take an event, then lets the linked devices look for something to
// report, and only then sleeps in poll on events and devices together. With ms 0, events and
// devices are still checked once before WAIT_TIMEOUT is returned.
DWORD LinuxCommApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD ms) {
    // Waiting for all of several events is not needed by the port; only "any" is offered.
    if (count == 0 || (waitAll && count > 1)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<WaitableEvent>> events(count);
    std::vector<std::shared_ptr<SerialDevice>> drivers(count);
    {
        // Handles are resolved once, up front. The shared pointers keep events and devices alive
        // if another thread closes them during the wait; a device linked to an event later is seen
        // only by the next wait.
        std::lock_guard<std::mutex> lock(mutex_);
        for (DWORD i = 0; i < count; ++i) {
            auto it = handles_.find(handles[i]);
            if (it == handles_.end() || !it->second.event) {
                t_lastError = ERROR_INVALID_HANDLE;
                return WAIT_FAILED;
            }
            events[i] = it->second.event;
            drivers[i] = it->second.driver.lock();
        }
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds;
    // Kept across rounds: each holds the descriptors and the timeout its device asked for, and
    // takes back what poll reported.
    std::vector<SerialDevice::Watch> watches(count);
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            // The lowest index wins: with events 1 and 2 both set the result is WAIT_OBJECT_0 + 1,
            // and event 2 is left for a later call.
            if (events[i]->TryTake()) return WAIT_OBJECT_0 + i;
        }
        // An event wait pending on a device completes only while someone waits for it: look
        // at the device, and if nothing happened, poll it along with the events.
        bool completed = false;
        int timeout = -1;
        for (DWORD i = 0; i < count && !completed; ++i) {
            if (!drivers[i]) continue;
            completed = drivers[i]->Drive(events[i].get(), watches[i]);
            // A negative timeout means no limit and must stay out of the minimum: limits of -1, 50
            // and 20 give 20.
            if (watches[i].timeoutMs >= 0) {
                timeout =
                    timeout < 0 ? watches[i].timeoutMs : std::min(timeout, watches[i].timeoutMs);
            }
        }
        // Start the round again without sleeping, so that TryTake can pick up the event just
        // completed.
        if (completed) continue;
        if (ms != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // The cast truncates, so less than 1 ms left counts as elapsed.
            if (left <= 0) return WAIT_TIMEOUT;
            // Sleep for the shorter of the two: 500 ms left and a device limit of 20 give 20,
            // after which the next round looks at the device again.
            timeout = timeout < 0 ? static_cast<int>(left)
                                  : std::min<int>(timeout, static_cast<int>(left));
        }
        // The events are polled only for the length of this poll: one set meanwhile by another
        // thread makes its descriptor readable, one set by nobody's poll costs no system call.
        struct Polling {
            std::vector<std::shared_ptr<WaitableEvent>>& events;
            // Number of BeginPoll calls made, counted before the result is checked, so that an
            // early return ends exactly those, a failed one included.
            DWORD begun = 0;
            ~Polling() {
                for (DWORD i = 0; i < begun; ++i) events[i]->EndPoll();
            }
        } polling{events};
        fds.clear();
        for (DWORD i = 0; i < count; ++i) {
            const int fd = events[i]->BeginPoll();
            ++polling.begun;
            if (fd < 0) {
                t_lastError = ERROR_GEN_FAILURE;
                return WAIT_FAILED;
            }
            fds.push_back(pollfd{fd, POLLIN, 0});
        }
        // The events fill the first `count` places; after them comes, for each linked device, its
        // own descriptor and then its wake descriptor, either of which may be absent.
        for (DWORD i = 0; i < count; ++i) {
            if (!drivers[i]) continue;
            if (watches[i].device.fd >= 0) fds.push_back(watches[i].device);
            if (watches[i].wake.fd >= 0) fds.push_back(watches[i].wake);
        }
        // An interrupted poll is treated like an ordinary wakeup; the next round works out the
        // remaining time afresh.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            t_lastError = ERROR_GEN_FAILURE;
            return WAIT_FAILED;
        }
        // Must walk in the order fds was built. With two events and one device using both
        // descriptors, fds[2] is the device and fds[3] the wake, whose result is skipped.
        std::size_t k = count;
        for (DWORD i = 0; i < count; ++i) {
            if (!drivers[i]) continue;
            if (watches[i].device.fd >= 0) watches[i].device.revents = fds[k++].revents;
            if (watches[i].wake.fd >= 0) ++k;
            drivers[i]->Polled(watches[i]);
        }
    }
}

// An empty result means the mode denies the group access; "dialout", the usual group of serial
// ports on many distributions, is returned when the file or its group cannot be looked up.
std::string LinuxCommApi::DeviceGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Joining the owning group helps only when the group may read and write.
        if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
        group gr{};
        group* found = nullptr;
        std::vector<char> buf(4096);
        if (getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) == 0 && found) {
            // gr_name points into buf, so it is copied into the returned string before buf goes
            // away.
            return found->gr_name;
        }
    }
    return "dialout";
}

}  // namespace dkf
