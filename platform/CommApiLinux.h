/*
 * Declares the device layer that keeps serial devices and events in one handle table and hands out
 * plain numbers for them. A caller opens a device, creates events, and passes both by handle;
 * calls look the object up and forward to it. Waiting on an event also drives the device linked to
 * it by WaitCommEvent.
 */
#pragma once
// The comm device calls on Linux: ttys through termios and ioctl, events on eventfds.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/CommApi.h"
#include "platform/LineStatus.h"

namespace dkf {

// Declared only, since this header holds both just through smart pointers.
class SerialDevice;
class WaitableEvent;

class LinuxCommApi final : public CommApi {
public:
    // `lines` replaces the driver as the source of modem lines and error counters (tests).
    explicit LinuxCommApi(std::shared_ptr<LineStatusSource> lines = nullptr);
    ~LinuxCommApi() override;

    HANDLE CreateFile(const std::string& path) override;
    BOOL CloseHandle(HANDLE h) override;
    BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) override;
    BOOL SetCommState(HANDLE h, const DCB& dcb) override;
    BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override;
    BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
    BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) override;
    BOOL SetCommMask(HANDLE h, DWORD mask) override;
    BOOL SetCommQuietMask(HANDLE h, DWORD quiet) override;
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
    std::string DeviceGroup(const std::string& path) override;

private:
    // In the table exactly one of device and event is set, which is how a handle of the wrong kind
    // is noticed; driver is filled only for events.
    struct Entry {
        std::shared_ptr<SerialDevice> device;
        std::shared_ptr<WaitableEvent> event;
        std::weak_ptr<SerialDevice> driver;  // device whose event wait completes this event
    };
    std::shared_ptr<SerialDevice> Device(HANDLE h);
    std::shared_ptr<WaitableEvent> Event(HANDLE h);
    HANDLE Add(Entry e);
    BOOL Fail(DWORD error);
    BOOL Result(DWORD error);
    static void Finish(OVERLAPPED* ov, DWORD count, const std::shared_ptr<WaitableEvent>& ev);

    std::shared_ptr<LineStatusSource> lines_;
    // Guards handles_ and next_. It is released before a device is read, written or polled, so a
    // sleeping wait does not block other calls.
    std::mutex mutex_;
    std::unordered_map<HANDLE, Entry> handles_;
    HANDLE next_ = 0x100;
};

}  // namespace dkf
