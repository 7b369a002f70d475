#pragma once
// The serial port component. (Contract used by the rest of the program; the serial engineer
// completes the declarations and the implementation behind it.)
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace dkf {

enum TBaudRate {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000,
    br57600, br115200, br128000, br256000
};
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

class EComPort : public Exception {
public:
    using Exception::Exception;
};

// Traffic hook: every byte written to or read from an open port (for the technicians' log).
using TTraceHook = std::function<void(bool sent, const Byte* data, std::size_t count)>;

class TBComPort : public TObject {
public:
    explicit TBComPort(TObject* AOwner);
    ~TBComPort() override;

    bool Open();
    bool Close();
    bool Connected() const;

    const std::string& Port() const;
    void SetPort(const std::string& v);
    void SetBaudRate(TBaudRate v);
    void SetStopBits(TStopBits v);
    void SetParity(TParity v);

    Integer Read(void* Buffer, Integer Count);
    Integer Write(const void* Buffer, Integer Count);
    Integer InBufCount();
    void ClearBuffer(bool Input, bool Output);
    void SetDTR(bool State);
    void SetRTS(bool State);

    void SetTraceHook(TTraceHook hook);
};

void EnumComPorts(std::vector<std::string>& Ports);

}  // namespace dkf
