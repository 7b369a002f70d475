/*
 * Opens a serial device, configures it and keeps an event thread for it while connected. Open
 * creates the handle, applies queue sizes, line settings and time-outs in that order, then makes
 * the window, if the sync method needs one, and the thread; Close takes these down in reverse.
 * Setters for device settings store the value and call the matching Apply method, which does
 * nothing unless Applying() holds. Raise turns a failed step into an EComPort carrying the device
 * layer's error.
 */
#include "serial/BCPort.h"

#include "serial/ComThread.h"
#include "serial/ComWindow.h"

namespace dkf {

namespace {
// A negative time-out stands for the largest one the device accepts.
DWORD MValue(Integer v) {
    // The test matters for values below -1: a plain cast would turn -2 into 0xFFFFFFFE instead of
    // MAXDWORD.
    return v < 0 ? MAXDWORD : static_cast<DWORD>(v);
}

// The driver gets even queue sizes; a negative size is passed on as it is.
Integer Even(Integer v) {
    // 4097 becomes 4096 and 1 becomes 0; even sizes stay as they are.
    return v > 0 && (v % 2) != 0 ? v - 1 : v;
}
}  // namespace

TBComPort::TBComPort(TObject* AOwner, EventLoop& loop) : TBComPort(AOwner, CommDevice(), loop) {}

TBComPort::TBComPort(TObject* AOwner, CommApi& api, EventLoop& loop)
    : FApi(api), FLoop(loop), FOwner(AOwner), FTimeouts(std::make_unique<TComTimeouts>()) {
    FTimeouts->SetComPort(this);
    // One hook serves all the handlers. While connected it tells the thread of a change; before
    // Open and after Close there is no thread to tell.
    auto changed = [this] {
        if (FEventThread) FEventThread->HandlersChanged();
    };
    OnCTSChange.SetChangeHook(changed);
    OnDSRChange.SetChangeHook(changed);
    OnError.SetChangeHook(changed);
    OnRing.SetChangeHook(changed);
    OnRLSDChange.SetChangeHook(changed);
    OnRx80Full.SetChangeHook(changed);
    OnRxChar.SetChangeHook(changed);
    OnTxEmpty.SetChangeHook(changed);
}

void TBComPort::SetReaderPolls(bool on) {
    // exchange stores the new value and returns the old one in a single step, so only a real
    // change is passed on.
    if (FReaderPolls.exchange(on) == on) return;
    if (FEventThread) FEventThread->HandlersChanged();
}

TBComPort::~TBComPort() {
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report; it still must not leave the thread or the device behind.
        FEventThread.reset();
        FWindow.reset();
        DestroyHandle();
        FConnected = false;
    }
}

PortFault PortFaultOf(std::uint32_t code) {
    switch (code) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_FILE_NOT_FOUND:
            return PortFault::Gone;
        case ERROR_TOO_MANY_OPEN_FILES:
            return PortFault::TooManyFiles;
        default:
            return PortFault::Unknown;
    }
}

void TBComPort::Raise(int message, std::optional<PortFault> reason) const {
    // The device layer's reason goes with the text: a set-up that failed on a device that never
    // opened failed for the reason it did not open.
    const bool ownCheck = message == 5 || message == 14;
    // Message 14, for one, refuses a change while connected, with no device call behind it, so its
    // cause is 0. After a failed open the saved error is used, since GetLastError could by now
    // describe a later call.
    const DWORD cause = ownCheck                          ? 0
                        : FHandle == INVALID_HANDLE_VALUE ? FOpenError
                                                          : FApi.GetLastError();
    throw EComPort(CEMess[message], reason.value_or(PortFaultOf(cause)), cause);
}

bool TBComPort::Open() {
    if (FConnected) return true;
    // Outside the try block: if this throws, there is no handle to close and FConnected is still
    // false.
    CreateHandle();
    FConnected = true;
    try {
        SetupComPort();
        // With an update batch open nothing was applied, so an unopened device would go
        // unnoticed: it is reported as the failed set-up it would have been.
        if (FHandle == INVALID_HANDLE_VALUE) Raise(10);
    } catch (...) {
        DestroyHandle();
        FConnected = false;
        throw;
    }
    // Made before the thread and released after it, so the thread object never outlives the
    // window.
    if (FSyncMethod == smWindowSync) FWindow = std::make_unique<TComWindow>(*this);
    FEventThread = std::make_unique<TComThread>(this);
    return FConnected;
}

bool TBComPort::Close() {
    if (!FConnected) return true;
    // Both lines are dropped and transfers aborted while the handle is still open. The handle is
    // closed only once the thread object, which was given a pointer to this port, is gone.
    SetDTR(false);
    SetRTS(false);
    AbortAllAsync();
    FEventThread.reset();
    FWindow.reset();
    DestroyHandle();
    FConnected = false;
    return true;
}

void TBComPort::CreateHandle() {
    // "ttyS0" opens /dev/ttyS0, while a name that starts with a slash is taken as the full path.
    const std::string path = !FPort.empty() && FPort[0] == '/' ? FPort : "/dev/" + FPort;
    FHandle = FApi.CreateFile(path);
    FOpenError = FHandle == INVALID_HANDLE_VALUE ? FApi.GetLastError() : ERROR_SUCCESS;
    if (FHandle != INVALID_HANDLE_VALUE) return;
    switch (FOpenError) {
        case ERROR_FILE_NOT_FOUND:
            Raise(1, PortFault::NoSuchPort);
        case ERROR_ACCESS_DENIED:
            Raise(2, PortFault::Busy);
        case ERROR_NO_PERMISSION:
            throw EComPort(NoPermissionMessage(path, FApi.DeviceGroup(path)),
                           PortFault::NoPermission, FOpenError);
        case ERROR_NOT_SERIAL:
            throw EComPort(NotSerialMessage(path), PortFault::NotSerial, FOpenError);
        // Other errors do not throw here. Open goes on with an invalid handle and fails in the
        // set-up or in the check after it, with FOpenError as the cause.
        default:
            break;
    }
}

void TBComPort::DestroyHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) FApi.CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
}

void TBComPort::SetupComPort() {
    ApplyBuffer();
    ApplyDCB();
    ApplyTimeouts();
}

void TBComPort::EndUpdate() {
    FUpdate = true;
    SetupComPort();
}

void TBComPort::ApplyBuffer() {
    if (!Applying()) return;
    if (!FApi.SetupComm(FHandle, static_cast<DWORD>(FInBufSize), static_cast<DWORD>(FOutBufSize))) {
        Raise(10);
    }
}

void TBComPort::ApplyDCB() {
    if (!Applying()) return;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(CBaudRate[FBaudRate]);
    // Binary mode, DTR and RTS on while open; parity checking only when there is parity.
    dcb.Flags = DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) |
                (RTS_CONTROL_ENABLE << DCB_fRtsControlShift);
    if (FParity != paNone) dcb.Flags |= DCB_fParity;
    // FByteSize counts up from five data bits, so 3 means 8.
    dcb.ByteSize = static_cast<Byte>(FByteSize + 5);
    // The enum numbers go to the device unchanged, so the order of TParity and TStopBits has to
    // match the DCB codes.
    dcb.Parity = static_cast<Byte>(FParity);
    dcb.StopBits = static_cast<Byte>(FStopBits);
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (!FApi.SetCommState(FHandle, dcb)) Raise(8);
}

void TBComPort::ApplyTimeouts() {
    if (!Applying()) return;
    const COMMTIMEOUTS t{
        MValue(FTimeouts->ReadInterval()), MValue(FTimeouts->ReadTotalMultiplier()),
        MValue(FTimeouts->ReadTotalConstant()), MValue(FTimeouts->WriteTotalMultiplier()),
        MValue(FTimeouts->WriteTotalConstant())};
    if (!FApi.SetCommTimeouts(FHandle, t)) Raise(9);
}

void TBComPort::SetBaudRate(TBaudRate v) {
    if (v == FBaudRate) return;
    FBaudRate = v;
    ApplyDCB();
}

void TBComPort::SetByteSize(TByteSize v) {
    if (v == FByteSize) return;
    FByteSize = v;
    ApplyDCB();
}

void TBComPort::SetParity(TParity v) {
    if (v == FParity) return;
    FParity = v;
    ApplyDCB();
}

void TBComPort::SetStopBits(TStopBits v) {
    if (v == FStopBits) return;
    FStopBits = v;
    ApplyDCB();
}

void TBComPort::SetPort(const std::string& v) {
    // Refuses even an unchanged name, unlike the sync method and priority setters, which return
    // before this check when nothing changes.
    if (FConnected) Raise(14);
    FPort = v;
}

void TBComPort::SetInBufSize(Integer v) {
    if (v == FInBufSize) return;
    FInBufSize = Even(v);
    ApplyBuffer();
}

void TBComPort::SetOutBufSize(Integer v) {
    if (v == FOutBufSize) return;
    FOutBufSize = Even(v);
    ApplyBuffer();
}

void TBComPort::SetSyncMethod(TSyncMethod v) {
    if (v == FSyncMethod) return;
    if (FConnected) Raise(14);
    FSyncMethod = v;
}

void TBComPort::SetCTPriority(TThreadPriority v) {
    if (v == FCTPriority) return;
    if (FConnected) Raise(14);
    FCTPriority = v;
}

void TBComPort::SetTimeouts(const TComTimeouts& v) {
    FTimeouts->Assign(v);
    ApplyTimeouts();
}

}  // namespace dkf
