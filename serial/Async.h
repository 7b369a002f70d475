#pragma once
// The record of one overlapped transfer, held by the caller through a PAsync between InitAsync
// and DoneAsync.
#include <memory>

#include "platform/CommApi.h"
#include "platform/Types.h"

namespace dkf {

enum TOperationKind { okWrite, okRead };

struct TAsync {
    OVERLAPPED Overlapped{};  // only hEvent is set by the component
    TOperationKind Kind = okWrite;
    std::unique_ptr<Byte[]> Data;  // the record's own copy of the data being written
    Integer Size = 0;
    // For the traffic hook: where a read lands, and whether the transfer was already reported.
    void* ReadBuffer = nullptr;
    bool Traced = true;
    CommApi* Api = nullptr;  // the device layer that made the record's event
};
using PAsync = TAsync*;

// Makes a fresh record (its event set, so a wait with nothing started returns at once).
void InitAsync(PAsync& AsyncPtr, CommApi& api = CommDevice());
// Releases the record and nulls the pointer; a null pointer is left alone.
void DoneAsync(PAsync& AsyncPtr);

// Owns a record for the length of a blocking transfer.
class AsyncHolder {
public:
    explicit AsyncHolder(CommApi& api) { InitAsync(ptr_, api); }
    ~AsyncHolder() { DoneAsync(ptr_); }
    AsyncHolder(const AsyncHolder&) = delete;
    AsyncHolder& operator=(const AsyncHolder&) = delete;
    PAsync& Ptr() { return ptr_; }

private:
    PAsync ptr_ = nullptr;
};

}  // namespace dkf
