/*
 * Holds a port's time-outs and has the linked port re-apply them when a setter really changes a
 * value.
 */
#include "serial/ComTimeouts.h"

#include "serial/BCPort.h"

namespace dkf {

// The field is written before ApplyTimeouts is called, so the port finds the new value. Without a
// port the value is just stored.
void TComTimeouts::Set(Integer& field, Integer v) {
    if (field == v) return;
    field = v;
    if (FComPort) FComPort->ApplyTimeouts();
}

void TComTimeouts::SetReadInterval(Integer v) {
    Set(FReadInterval, v);
}
void TComTimeouts::SetReadTotalM(Integer v) {
    Set(FReadTotalM, v);
}
void TComTimeouts::SetReadTotalC(Integer v) {
    Set(FReadTotalC, v);
}
void TComTimeouts::SetWriteTotalM(Integer v) {
    Set(FWriteTotalM, v);
}
void TComTimeouts::SetWriteTotalC(Integer v) {
    Set(FWriteTotalC, v);
}

void TComTimeouts::AssignTo(TComTimeouts& dest) const {
    dest.FReadInterval = FReadInterval;
    dest.FReadTotalM = FReadTotalM;
    dest.FReadTotalC = FReadTotalC;
    dest.FWriteTotalM = FWriteTotalM;
    dest.FWriteTotalC = FWriteTotalC;
}

}  // namespace dkf
