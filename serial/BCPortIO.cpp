// Transfers, queue counts and purges of TBComPort.
#include <cstring>

#include "serial/BCPort.h"

namespace dkf {

namespace {

// Replaces the record's old data, so an earlier operation on the same record must have ended
// first. A Count of 0 or less leaves Data null and Size 0, and Buffer is not touched.
void PrepareAsync(TOperationKind AKind, const void* Buffer, Integer Count, PAsync AsyncPtr) {
    AsyncPtr->Kind = AKind;
    AsyncPtr->Data.reset();
    AsyncPtr->Size = 0;
    if (Count > 0) {
        AsyncPtr->Data = std::make_unique<Byte[]>(static_cast<std::size_t>(Count));
        std::memcpy(AsyncPtr->Data.get(), Buffer, static_cast<std::size_t>(Count));
        AsyncPtr->Size = Count;
    }
}

// The message for a failed wait: by the kind of the operation.
Integer ErrorCode(PAsync AsyncPtr) {
    return AsyncPtr->Kind == okRead ? 4 : 3;
}

}  // namespace

void TBComPort::Trace(bool sent, const void* data, DWORD count) {
    if (FTrace && count > 0) FTrace(sent, static_cast<const Byte*>(data), count);
}

// A write still pending returns 0 here without an error; the final count comes from WaitForAsync.
// The record must outlive the operation, because the device works on its data and its OVERLAPPED.
Integer TBComPort::WriteAsync(const void* Buffer, Integer Count, PAsync& AsyncPtr) {
    if (!AsyncPtr) Raise(5);
    PrepareAsync(okWrite, Buffer, Count, AsyncPtr);
    DWORD done = 0;
    // The record's own copy goes out: the caller's buffer is free again on return.
    if (!FApi.WriteFile(FHandle, AsyncPtr->Data.get(), static_cast<DWORD>(Count), &done,
                        &AsyncPtr->Overlapped) &&
        FApi.GetLastError() != ERROR_IO_PENDING) {
        Raise(3);
    }
    Trace(true, AsyncPtr->Data.get(), done);
    // Marks bytes already shown to the trace hook, so that WaitForAsync does not report them
    // again. A pending transfer has done at 0 and leaves the mark off.
    AsyncPtr->Traced = done > 0;
    return static_cast<Integer>(done);
}

// Unlike a write, nothing is copied: the device fills the caller's Buffer directly, so it must
// stay valid until the operation ends. The record keeps the pointer for the trace in WaitForAsync.
Integer TBComPort::ReadAsync(void* Buffer, Integer Count, PAsync& AsyncPtr) {
    if (!AsyncPtr) Raise(5);
    AsyncPtr->Kind = okRead;
    AsyncPtr->ReadBuffer = Buffer;
    DWORD done = 0;
    if (!FApi.ReadFile(FHandle, Buffer, static_cast<DWORD>(Count), &done, &AsyncPtr->Overlapped) &&
        FApi.GetLastError() != ERROR_IO_PENDING) {
        Raise(4);
    }
    Trace(false, Buffer, done);
    AsyncPtr->Traced = done > 0;
    return static_cast<Integer>(done);
}

Integer TBComPort::WaitForAsync(PAsync& AsyncPtr) {
    if (!AsyncPtr) Raise(5);
    DWORD done = 0;
    // The event wait has no limit of its own, so a silent line ends it through the port's
    // time-outs or an abort. The result is then fetched without blocking.
    const bool ok =
        FApi.WaitForSingleObject(AsyncPtr->Overlapped.hEvent, INFINITE) == WAIT_OBJECT_0 &&
        FApi.GetOverlappedResult(FHandle, &AsyncPtr->Overlapped, &done, 0);
    if (!ok) Raise(ErrorCode(AsyncPtr));
    if (!AsyncPtr->Traced) {
        // A transfer that completed later is reported now.
        Trace(AsyncPtr->Kind == okWrite,
              AsyncPtr->Kind == okWrite ? static_cast<void*>(AsyncPtr->Data.get())
                                        : AsyncPtr->ReadBuffer,
              done);
        AsyncPtr->Traced = true;
    }
    return static_cast<Integer>(done);
}

bool TBComPort::IsAsyncCompleted(PAsync AsyncPtr) {
    if (!AsyncPtr) Raise(5);
    DWORD done = 0;
    if (FApi.GetOverlappedResult(FHandle, &AsyncPtr->Overlapped, &done, 0)) return true;
    const DWORD e = FApi.GetLastError();
    // Both codes mean the operation is still running; another error is a real failure.
    if (e != ERROR_IO_PENDING && e != ERROR_IO_INCOMPLETE) Raise(7);
    return false;
}

Integer TBComPort::Write(const void* Buffer, Integer Count) {
    AsyncHolder async(FApi);
    WriteAsync(Buffer, Count, async.Ptr());
    // The count returned by WriteAsync is ignored since it may be 0 for a pending write; the wait
    // gives the full figure.
    return WaitForAsync(async.Ptr());
}

Integer TBComPort::Read(void* Buffer, Integer Count) {
    AsyncHolder async(FApi);
    ReadAsync(Buffer, Count, async.Ptr());
    return WaitForAsync(async.Ptr());
}

Integer TBComPort::WriteStrAsync(const std::string& Str, PAsync& AsyncPtr) {
    if (Str.empty()) return 0;
    return WriteAsync(Str.data(), static_cast<Integer>(Str.size()), AsyncPtr);
}

Integer TBComPort::WriteStr(const std::string& Str) {
    AsyncHolder async(FApi);
    WriteStrAsync(Str, async.Ptr());
    return WaitForAsync(async.Ptr());
}

Integer TBComPort::ReadStrAsync(std::string& Str, Integer Count, PAsync& AsyncPtr) {
    // The string gets its full length first because the device writes straight into its storage.
    // Str must not be resized or destroyed before the wait ends.
    Str.assign(Count > 0 ? static_cast<std::size_t>(Count) : 0, '\0');
    if (Count <= 0) return 0;
    return ReadAsync(Str.data(), Count, AsyncPtr);
}

Integer TBComPort::ReadStr(std::string& Str, Integer Count) {
    AsyncHolder async(FApi);
    ReadStrAsync(Str, Count, async.Ptr());
    const Integer done = WaitForAsync(async.Ptr());
    // Cuts the unused tail after a time-out: with Count 10 and 4 bytes received, Str shrinks from
    // 10 characters to 4.
    Str.resize(static_cast<std::size_t>(done));
    return done;
}

void TBComPort::AbortAllAsync() {
    // Ends outstanding writes and reads but leaves queued bytes in place; discarding those is
    // ClearBuffer's part.
    if (!FApi.PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT)) Raise(6);
}

Integer TBComPort::InBufCount() {
    DWORD errors = 0;
    COMSTAT stat{};
    // The queue length comes with the error status, so asking for it also clears the device's
    // error flags.
    if (!FApi.ClearCommError(FHandle, &errors, &stat)) Raise(11);
    return static_cast<Integer>(stat.cbInQue);
}

Integer TBComPort::OutBufCount() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!FApi.ClearCommError(FHandle, &errors, &stat)) Raise(11);
    return static_cast<Integer>(stat.cbOutQue);
}

void TBComPort::ClearBuffer(bool Input, bool Output) {
    DWORD flags = 0;
    if (Input) flags |= PURGE_RXCLEAR;
    if (Output) flags |= PURGE_TXCLEAR;
    if (!FApi.PurgeComm(FHandle, flags)) Raise(6);
}

}  // namespace dkf
