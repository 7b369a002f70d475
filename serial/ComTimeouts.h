#pragma once
// The five time-outs of a port in milliseconds (multipliers in ms per byte). A negative value
// stands for the largest time-out the device accepts.
#include "platform/Types.h"

namespace dkf {

class TBComPort;

class TComTimeouts : public TObject {
public:
    // Made on its own (to pass to TBComPort::SetTimeouts) it has no port to re-apply to.
    explicit TComTimeouts(TBComPort* port = nullptr) : FComPort(port) {}
    TComTimeouts(const TComTimeouts&) = delete;
    TComTimeouts& operator=(const TComTimeouts&) = delete;

    Integer ReadInterval() const { return FReadInterval; }
    Integer ReadTotalMultiplier() const { return FReadTotalM; }
    Integer ReadTotalConstant() const { return FReadTotalC; }
    Integer WriteTotalMultiplier() const { return FWriteTotalM; }
    Integer WriteTotalConstant() const { return FWriteTotalC; }

    // Each stores a changed value and has the linked port re-apply its time-outs.
    void SetReadInterval(Integer v);
    void SetReadTotalM(Integer v);
    void SetReadTotalC(Integer v);
    void SetWriteTotalM(Integer v);
    void SetWriteTotalC(Integer v);
    void SetComPort(TBComPort* port) { FComPort = port; }
    TBComPort* ComPort() const { return FComPort; }

    // Copies the five values (not the port link) into dest, re-applying nothing there.
    void AssignTo(TComTimeouts& dest) const;
    void Assign(const TComTimeouts& source) { source.AssignTo(*this); }

private:
    void Set(Integer& field, Integer v);

    TBComPort* FComPort;
    Integer FReadInterval = -1;
    Integer FReadTotalM = 0;
    Integer FReadTotalC = 0;
    Integer FWriteTotalM = 100;
    Integer FWriteTotalC = 1000;
};

}  // namespace dkf
