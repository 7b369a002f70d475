#pragma once
// The serial device calls the port component makes, in the shape of the Win32 communications API
// it was designed against: handles, DCB, COMMTIMEOUTS, COMSTAT, overlapped records, events.
// Behind an interface so that tests can put a recording fake in place of the real device layer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dkf {

using DWORD = std::uint32_t;
using BOOL = int;  // nonzero: success
using HANDLE = std::uintptr_t;

inline constexpr HANDLE INVALID_HANDLE_VALUE = ~HANDLE{0};
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Device control block: the line settings.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD Flags;  // the bit fields fBinary .. fAbortOnError
    Word wReserved;
    Word XonLim;
    Word XoffLim;
    Byte ByteSize;
    Byte Parity;
    Byte StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    Word wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB must keep the platform's 28-byte layout");

// Bits of DCB::Flags.
inline constexpr DWORD DCB_fBinary = 0x0001;
inline constexpr DWORD DCB_fParity = 0x0002;
inline constexpr DWORD DCB_fOutxCtsFlow = 0x0004;
inline constexpr DWORD DCB_fOutxDsrFlow = 0x0008;
inline constexpr DWORD DCB_fDtrControlShift = 4;  // 2 bits: 0 off, 1 on, 2 handshake
inline constexpr DWORD DCB_fDsrSensitivity = 0x0040;
inline constexpr DWORD DCB_fTXContinueOnXoff = 0x0080;
inline constexpr DWORD DCB_fOutX = 0x0100;
inline constexpr DWORD DCB_fInX = 0x0200;
inline constexpr DWORD DCB_fErrorChar = 0x0400;
inline constexpr DWORD DCB_fNull = 0x0800;
inline constexpr DWORD DCB_fRtsControlShift = 12;  // 2 bits: 0 off, 1 on, 2 handshake, 3 toggle
inline constexpr DWORD DCB_fAbortOnError = 0x4000;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

inline constexpr Byte NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr Byte ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD Flags;
    DWORD cbInQue;   // received, not yet read
    DWORD cbOutQue;  // not yet transmitted
};

// State of one overlapped operation. Internal holds the completion code (ERROR_IO_PENDING while
// running), InternalHigh the byte count; hEvent is set when the operation completes.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;
inline constexpr DWORD EV_RX80FULL = 0x0400;

inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;
inline constexpr DWORD CE_TXFULL = 0x0100;
inline constexpr DWORD CE_IOE = 0x0400;
inline constexpr DWORD CE_MODE = 0x8000;

inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

inline constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
// The device exists but the user may not open it (not in the group owning it). Bit 29 marks a
// code of our own, outside the platform's range.
inline constexpr DWORD ERROR_NO_PERMISSION = 0x20000001u;
// The path names something that is no serial device (a regular file, a directory, /dev/null).
inline constexpr DWORD ERROR_NOT_SERIAL = 0x20000002u;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

class CommApi {
public:
    virtual ~CommApi() = default;

    // Opens a serial device exclusively for overlapped reading and writing.
    virtual HANDLE CreateFile(const std::string& path) = 0;
    // Closes a device or an event.
    virtual BOOL CloseHandle(HANDLE h) = 0;
    virtual BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL SetCommState(HANDLE h, const DCB& dcb) = 0;
    virtual BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) = 0;
    virtual BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) = 0;
    virtual BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done,
                           OVERLAPPED* ov) = 0;
    virtual BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) = 0;
    virtual BOOL SetCommMask(HANDLE h, DWORD mask) = 0;
    virtual BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) = 0;
    // Of this layer's own: events of the mask that nobody acts on. They are still recorded, but
    // only another event completes a wait (and reports them along), so that, say, every write
    // does not wake the event thread for a transmit-empty nobody handles. A layer without it
    // completes waits on every event of the mask, which is correct, only busier.
    virtual BOOL SetCommQuietMask(HANDLE h, DWORD quiet) {
        (void)h;
        (void)quiet;
        return 1;
    }
    virtual BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
    virtual BOOL PurgeComm(HANDLE h, DWORD flags) = 0;
    virtual BOOL GetCommModemStatus(HANDLE h, DWORD* status) = 0;
    virtual BOOL EscapeCommFunction(HANDLE h, DWORD func) = 0;

    virtual HANDLE CreateEvent(BOOL manualReset, BOOL initialState) = 0;
    virtual BOOL SetEvent(HANDLE h) = 0;
    virtual BOOL ResetEvent(HANDLE h) = 0;
    virtual DWORD WaitForSingleObject(HANDLE h, DWORD ms) = 0;
    virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                         DWORD ms) = 0;

    // The reason of the last failed call on this thread.
    virtual DWORD GetLastError() = 0;
    // Name of the group owning the device when that group may read and write it (for the "no
    // permission" message); empty when the device's mode gives no group access.
    virtual std::string DeviceGroup(const std::string& path) = 0;
};

// The machine's device layer: the Linux implementation, one per process like the devices it
// opens. Sessions and ports are handed it, or a layer of their own (a recording one in tests).
CommApi& CommDevice();

}  // namespace dkf
