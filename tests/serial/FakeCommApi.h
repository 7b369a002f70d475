#pragma once
// A recording stand-in for the comm device layer: every call is logged with its argument and
// thread, any call can be made to fail, and line events are fired by the test. Events are real
// (eventfd) so that the port's event thread runs against it.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommApi.h"
#include "platform/WaitableEvent.h"

namespace dkf::test {

class FakeCommApi final : public CommApi {
public:
    static constexpr HANDLE kDevice = 0x10;

    struct Call {
        std::string name;
        std::uintptr_t arg;
        std::thread::id thread;
    };

    // Runs f under the fake's lock.
    template <typename F>
    auto Locked(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    // Test controls (thread-safe).
    void Fail(const std::string& name, bool fail = true);
    void SetCreateError(DWORD error) {
        Locked([&] { createError_ = error; });
    }
    void SetErrors(DWORD bits) {
        Locked([&] { errors_ = bits; });
    }
    void SetInQueue(DWORD n) {
        Locked([&] { inQueue_ = n; });
    }
    void SetModemStatus(DWORD s) {
        Locked([&] { modemStatus_ = s; });
    }
    // Completes the pending event wait with these events (or the next one, if none is pending).
    void Fire(DWORD events);
    // Blocks until an event wait is pending (the event thread is waiting); false after 5 s.
    bool WaitForPendingWait();

    std::vector<Call> Calls();
    // Names of the device calls in order, leaving out event and wait bookkeeping.
    std::vector<std::string> DeviceCalls();
    int Count(const std::string& name);
    void ClearCalls() {
        Locked([&] { calls_.clear(); });
    }
    DCB LastDcb() {
        return Locked([&] { return dcb_; });
    }
    COMMTIMEOUTS LastTimeouts() {
        return Locked([&] { return timeouts_; });
    }
    std::pair<DWORD, DWORD> LastQueues() {
        return Locked([&] { return queues_; });
    }
    int OpenEvents() {
        return Locked([&] { return static_cast<int>(events_.size()); });
    }

    HANDLE CreateFile(const std::string& path) override;
    BOOL CloseHandle(HANDLE h) override;
    BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommState(HANDLE h, const DCB& dcb) override;
    BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override;
    BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
    BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) override;
    BOOL SetCommMask(HANDLE h, DWORD mask) override;
    BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) override;
    BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override;
    BOOL PurgeComm(HANDLE h, DWORD flags) override;
    BOOL GetCommModemStatus(HANDLE h, DWORD* status) override;
    BOOL EscapeCommFunction(HANDLE h, DWORD func) override;
    HANDLE CreateEvent(BOOL manualReset, BOOL initialState) override;
    BOOL SetEvent(HANDLE h) override;
    BOOL ResetEvent(HANDLE h) override;
    DWORD WaitForSingleObject(HANDLE h, DWORD ms) override;
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                 DWORD ms) override;
    DWORD GetLastError() override;
    std::string DeviceGroup(const std::string&) override { return "dialout"; }

    std::string lastPath;

private:
    // Logs the call; false when the test made it fail or the handle is not the open device.
    bool Device(const std::string& name, HANDLE h, std::uintptr_t arg);
    std::shared_ptr<WaitableEvent> Event(HANDLE h);

    std::mutex mutex_;
    std::condition_variable pendingCv_;
    std::vector<Call> calls_;
    std::set<std::string> failing_;
    DWORD createError_ = 0;
    bool open_ = false;
    DWORD errors_ = 0;
    DWORD inQueue_ = 0;
    DWORD modemStatus_ = 0;
    DWORD fired_ = 0;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    std::pair<DWORD, DWORD> queues_{};
    std::map<HANDLE, std::shared_ptr<WaitableEvent>> events_;
    HANDLE nextEvent_ = 0x1000;
    DWORD* pendingMask_ = nullptr;
    OVERLAPPED* pendingOv_ = nullptr;
};

}  // namespace dkf::test
