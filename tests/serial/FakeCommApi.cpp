/*
 * Plays a serial device in memory for the port's threads. Device calls pass through Device(),
 * which logs them and decides whether they fail, and then store or return what the test set. Line
 * events use a single pending slot: WaitCommEvent parks the caller's mask and OVERLAPPED there,
 * Fire fills them in and sets the event, and WaitForMultipleObjects wakes on it. One non-recursive
 * mutex guards this state, so helpers that lock must be called without holding it.
 */
#include "FakeCommApi.h"

#include <poll.h>

#include <chrono>
#include <cstring>

namespace dkf::test {

namespace {
// Kept per thread, so a failure on the event thread cannot overwrite the code the main thread is
// about to read. Successful calls leave it unchanged.
thread_local DWORD t_error = 0;
BOOL Fails(DWORD e) {
    t_error = e;
    return 0;
}
}  // namespace

void FakeCommApi::Fail(const std::string& name, bool fail) {
    // insert and erase return different types; the casts to void let both stand in one
    // conditional.
    Locked([&] { fail ? (void)failing_.insert(name) : (void)failing_.erase(name); });
}

// Logging comes first, so failed calls are counted too. A wrong or closed handle takes precedence
// over a failure requested by the test. The lock is released on return, so callers may lock again
// for their own state.
bool FakeCommApi::Device(const std::string& name, HANDLE h, std::uintptr_t arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{name, arg, std::this_thread::get_id()});
    if (h != kDevice || !open_) {
        t_error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (failing_.count(name)) {
        t_error = ERROR_GEN_FAILURE;
        return false;
    }
    return true;
}

// Returns shared ownership: a thread waiting on the event keeps it alive even if CloseHandle
// removes it from the map meanwhile.
std::shared_ptr<WaitableEvent> FakeCommApi::Event(HANDLE h) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = events_.find(h);
    return it == events_.end() ? nullptr : it->second;
}

std::vector<FakeCommApi::Call> FakeCommApi::Calls() {
    return Locked([&] { return calls_; });
}

std::vector<std::string> FakeCommApi::DeviceCalls() {
    static const std::set<std::string> kBookkeeping = {"CreateEvent",
                                                       "SetEvent",
                                                       "ResetEvent",
                                                       "WaitForSingleObject",
                                                       "WaitForMultipleObjects",
                                                       "GetOverlappedResult",
                                                       "CloseEvent"};
    std::vector<std::string> names;
    for (const auto& c : Calls()) {
        if (!kBookkeeping.count(c.name)) names.push_back(c.name);
    }
    return names;
}

int FakeCommApi::Count(const std::string& name) {
    int n = 0;
    for (const auto& c : Calls()) n += c.name == name;
    return n;
}

void FakeCommApi::Fire(DWORD events) {
    std::shared_ptr<WaitableEvent> ev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With no wait pending the bits pile up for the next one: EV_RING and then EV_CTS arrive
        // as a single completion with both bits. Fire(0) adds nothing here.
        if (!pendingOv_) {
            fired_ |= events;
            return;
        }
        *pendingMask_ = events;
        // The result is in place before the event is set, so the woken thread finds it complete.
        // Emptying the slot stops a later Fire from writing into memory that belongs to the
        // finished wait's caller.
        pendingOv_->Internal = ERROR_SUCCESS;
        auto it = events_.find(pendingOv_->hEvent);
        if (it != events_.end()) ev = it->second;
        pendingOv_ = nullptr;
        pendingMask_ = nullptr;
    }
    // Set outside the lock, so the woken thread does not run straight into a mutex still held
    // here.
    if (ev) ev->Set();
}

bool FakeCommApi::WaitForPendingWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return pendingCv_.wait_for(lock, std::chrono::seconds(5),
                               [&] { return pendingOv_ != nullptr; });
}

HANDLE FakeCommApi::CreateFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{"CreateFile", 0, std::this_thread::get_id()});
    lastPath = path;
    if (createError_) {
        t_error = createError_;
        return INVALID_HANDLE_VALUE;
    }
    open_ = true;
    return kDevice;
}

BOOL FakeCommApi::CloseHandle(HANDLE h) {
    std::shared_ptr<WaitableEvent> ev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Events and the device share this call. Event handles count up from 0x1000 and cannot
        // match kDevice (0x10); a closed event returns before Device() and is logged as
        // "CloseEvent".
        auto it = events_.find(h);
        if (it != events_.end()) {
            calls_.push_back(Call{"CloseEvent", h, std::this_thread::get_id()});
            events_.erase(it);
            return 1;
        }
    }
    if (!Device("CloseHandle", h, 0)) return 0;
    Locked([&] { open_ = false; });
    return 1;
}

BOOL FakeCommApi::SetupComm(HANDLE h, DWORD in, DWORD out) {
    if (!Device("SetupComm", h, in)) return 0;
    Locked([&] { queues_ = {in, out}; });
    return 1;
}

BOOL FakeCommApi::SetCommState(HANDLE h, const DCB& dcb) {
    if (!Device("SetCommState", h, dcb.BaudRate)) return 0;
    Locked([&] { dcb_ = dcb; });
    return 1;
}

BOOL FakeCommApi::SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) {
    if (!Device("SetCommTimeouts", h, 0)) return 0;
    Locked([&] { timeouts_ = t; });
    return 1;
}

// Completes at once with zero bytes; the queue count set by the test is not reduced.
BOOL FakeCommApi::ReadFile(HANDLE h, void*, DWORD count, DWORD* done, OVERLAPPED* ov) {
    if (!Device("ReadFile", h, count)) return 0;
    *done = 0;
    ov->Internal = 0;
    ov->InternalHigh = 0;
    return 1;
}

// Takes all bytes at once. InternalHigh holds the count so that GetOverlappedResult reports the
// same number.
BOOL FakeCommApi::WriteFile(HANDLE h, const void*, DWORD count, DWORD* done, OVERLAPPED* ov) {
    if (!Device("WriteFile", h, count)) return 0;
    *done = count;
    ov->Internal = 0;
    ov->InternalHigh = count;
    return 1;
}

// Does not block, whatever the wait flag says: a pending operation gives ERROR_IO_INCOMPLETE. The
// handle is not checked either, so a result can still be fetched after the device was closed.
BOOL FakeCommApi::GetOverlappedResult(HANDLE, OVERLAPPED* ov, DWORD* done, BOOL) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{"GetOverlappedResult", 0, std::this_thread::get_id()});
    if (failing_.count("GetOverlappedResult")) return Fails(ERROR_GEN_FAILURE);
    if (ov->Internal == ERROR_IO_PENDING) return Fails(ERROR_IO_INCOMPLETE);
    if (ov->Internal != 0) return Fails(static_cast<DWORD>(ov->Internal));
    *done = static_cast<DWORD>(ov->InternalHigh);
    return 1;
}

BOOL FakeCommApi::SetCommMask(HANDLE h, DWORD mask) {
    if (!Device("SetCommMask", h, mask)) return 0;
    if (mask == 0) Fire(0);  // ends a pending wait
    return 1;
}

BOOL FakeCommApi::WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
    if (!Device("WaitCommEvent", h, 0)) return 0;
    auto ev = Event(ov->hEvent);
    // Must come before the wait is published below: a Fire in between would set the event, and a
    // later reset would lose that wake-up.
    if (ev) ev->Reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ov->Internal = ERROR_IO_PENDING;
        pendingMask_ = mask;
        pendingOv_ = ov;
    }
    pendingCv_.notify_all();
    // Events fired before this wait go through the same completion path. The exchange empties the
    // store, so they are delivered once; the caller still gets ERROR_IO_PENDING and learns of them
    // through its event.
    const DWORD early = Locked([&] { return std::exchange(fired_, 0); });
    if (early) Fire(early);
    return Fails(ERROR_IO_PENDING);
}

// Reading takes the error bits: a second call reports 0 unless the test sets them again. The queue
// count stays.
BOOL FakeCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    if (!Device("ClearCommError", h, 0)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    *errors = std::exchange(errors_, 0);
    *stat = COMSTAT{0, inQueue_, 0};
    return 1;
}

BOOL FakeCommApi::PurgeComm(HANDLE h, DWORD flags) {
    return Device("PurgeComm", h, flags);
}

BOOL FakeCommApi::GetCommModemStatus(HANDLE h, DWORD* status) {
    if (!Device("GetCommModemStatus", h, 0)) return 0;
    *status = Locked([&] { return modemStatus_; });
    return 1;
}

BOOL FakeCommApi::EscapeCommFunction(HANDLE h, DWORD func) {
    return Device("EscapeCommFunction", h, func);
}

HANDLE FakeCommApi::CreateEvent(BOOL manualReset, BOOL initialState) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles are not reused, so a closed one is not found again instead of naming a newer event.
    const HANDLE h = nextEvent_++;
    events_[h] = std::make_shared<WaitableEvent>(manualReset != 0, initialState != 0);
    calls_.push_back(Call{"CreateEvent", h, std::this_thread::get_id()});
    return h;
}

BOOL FakeCommApi::SetEvent(HANDLE h) {
    auto ev = Event(h);
    if (!ev) return Fails(ERROR_INVALID_HANDLE);
    ev->Set();
    return 1;
}

BOOL FakeCommApi::ResetEvent(HANDLE h) {
    auto ev = Event(h);
    if (!ev) return Fails(ERROR_INVALID_HANDLE);
    ev->Reset();
    return 1;
}

DWORD FakeCommApi::WaitForSingleObject(HANDLE h, DWORD ms) {
    return WaitForMultipleObjects(1, &h, 0, ms);
}

// Returns for the first event it can take, even if all were asked for; when several are set, the
// lowest index wins.
DWORD FakeCommApi::WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD ms) {
    std::vector<std::shared_ptr<WaitableEvent>> evs;
    for (DWORD i = 0; i < count; ++i) {
        auto ev = Event(handles[i]);
        if (!ev) {
            t_error = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        evs.push_back(ev);
    }
    std::vector<pollfd> fds;
    // Fd() needs no matching EndPoll, so the returns below have nothing to undo.
    for (auto& ev : evs) fds.push_back(pollfd{ev->Fd(), POLLIN, 0});
    // A readable descriptor is only a hint: another waiter may take an auto-reset event first, so
    // TryTake decides. Trying before polling lets a timeout of 0 still succeed on a set event. An
    // interrupted poll returns -1 and goes round again.
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            if (evs[i]->TryTake()) return WAIT_OBJECT_0 + i;
        }
        if (::poll(fds.data(), fds.size(), ms == INFINITE ? -1 : static_cast<int>(ms)) == 0) {
            return WAIT_TIMEOUT;
        }
    }
}

DWORD FakeCommApi::GetLastError() {
    return t_error;
}

}  // namespace dkf::test
