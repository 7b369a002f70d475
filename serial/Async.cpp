#include "serial/Async.h"

namespace dkf {

// The record's lifetime is handed to the caller as a plain pointer, which is the component's
// interface; the unique_ptr pair keeps allocation and release in this one file.
void InitAsync(PAsync& AsyncPtr, CommApi& api) {
    auto record = std::make_unique<TAsync>();
    record->Api = &api;
    record->Overlapped.hEvent = api.CreateEvent(1, 1);
    AsyncPtr = record.release();
}

void DoneAsync(PAsync& AsyncPtr) {
    if (!AsyncPtr) return;
    std::unique_ptr<TAsync> record(AsyncPtr);
    AsyncPtr = nullptr;
    record->Api->CloseHandle(record->Overlapped.hEvent);
}

}  // namespace dkf
