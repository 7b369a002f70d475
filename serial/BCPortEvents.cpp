// Line-event dispatchers, modem-control lines and the hidden window's procedure of TBComPort.
#include "platform/EventLoop.h"
#include "serial/BCPort.h"

namespace dkf {

// Has to run before CallRxChar when one wait reports both: InBufCount also calls ClearCommError
// and drops the flags it gets, so an error dispatched after it would find them cleared. The event
// thread's delivery table keeps that order.
void TBComPort::CallError() {
    // Always read: this also clears the device's error flags.
    DWORD bits = 0;
    COMSTAT stat{};
    if (!FApi.ClearCommError(FHandle, &bits, &stat)) Raise(11);
    TComErrors errors;
    if (bits & CE_FRAME) errors.Include(ceFrame);
    // With paNone a parity flag is ignored; if it came alone, the set stays empty and OnError is
    // not called.
    if ((bits & CE_RXPARITY) && FParity != paNone) errors.Include(ceRxParity);
    if (bits & CE_OVERRUN) errors.Include(ceOverrun);
    if (bits & CE_RXOVER) errors.Include(ceRxOver);
    if (bits & CE_TXFULL) errors.Include(ceTxFull);
    if (bits & CE_BREAK) errors.Include(ceBreak);
    if (bits & CE_IOE) errors.Include(ceIO);
    if (bits & CE_MODE) errors.Include(ceMode);
    if (!errors.Empty() && OnError) OnError(this, errors);
}

void TBComPort::CallRxChar() {
    // The queue is counted at dispatch, not when the event fired. If an earlier read has already
    // taken the bytes, the count is 0 and the handler is not called.
    const Integer count = InBufCount();
    if (count > 0 && OnRxChar) OnRxChar(this, count);
}

void TBComPort::CallTxEmpty() {
    if (OnTxEmpty) OnTxEmpty(this);
}

void TBComPort::CallRing() {
    if (OnRing) OnRing(this);
}

void TBComPort::CallCTSChange() {
    // The line is read after the event, so the handler gets its present state: a CTS that dropped
    // and came back meanwhile is reported as on. With no handler the device is not asked.
    if (OnCTSChange) OnCTSChange(this, Signals().Contains(csCTS));
}

void TBComPort::CallDSRChange() {
    if (OnDSRChange) OnDSRChange(this, Signals().Contains(csDSR));
}

void TBComPort::CallRLSDChange() {
    if (OnRLSDChange) OnRLSDChange(this, Signals().Contains(csRLSD));
}

void TBComPort::CallRx80Full() {
    if (OnRx80Full) OnRx80Full(this);
}

TComSignals TBComPort::Signals() {
    DWORD status = 0;
    if (!FApi.GetCommModemStatus(FHandle, &status)) Raise(12);
    TComSignals s;
    if (status & MS_CTS_ON) s.Include(csCTS);
    if (status & MS_DSR_ON) s.Include(csDSR);
    if (status & MS_RING_ON) s.Include(csRing);
    if (status & MS_RLSD_ON) s.Include(csRLSD);
    return s;
}

void TBComPort::SetDTR(bool State) {
    if (!FApi.EscapeCommFunction(FHandle, State ? SETDTR : CLRDTR)) Raise(13);
}

void TBComPort::SetRTS(bool State) {
    if (!FApi.EscapeCommFunction(FHandle, State ? SETRTS : CLRRTS)) Raise(13);
}

void TBComPort::WindowMethod(unsigned Msg, DWORD WParam) {
    // A message that arrives once the port is no longer connected is dropped, as the dispatchers
    // need an open handle.
    if (Msg != CM_COMPORT || !FConnected) return;
    try {
        // SendEvents sends one message per event, so WParam holds a single bit; a combined mask
        // would match no case.
        switch (WParam) {
            case EV_RXCHAR:
                CallRxChar();
                break;
            case EV_TXEMPTY:
                CallTxEmpty();
                break;
            case EV_CTS:
                CallCTSChange();
                break;
            case EV_DSR:
                CallDSRChange();
                break;
            case EV_RLSD:
                CallRLSDChange();
                break;
            case EV_ERR:
                CallError();
                break;
            case EV_RING:
                CallRing();
                break;
            case EV_RX80FULL:
                CallRx80Full();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        // Shown to the operator; the event thread goes on.
        FLoop.ShowException(e.what());
    }
}

}  // namespace dkf
