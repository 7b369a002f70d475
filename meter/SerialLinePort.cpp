/*
 * Sets the serial component to 9600 baud, one stop bit and no parity, and passes its carrier
 * changes to onCarrier when that is set.
 */
#include "meter/SerialLinePort.h"

namespace dkf {

SerialLinePort::SerialLinePort(CommApi& api, EventLoop& loop)
    : port_(std::make_unique<TBComPort>(nullptr, api, loop)) {
    // The component's design-time settings.
    port_->SetPort("COM2");
    port_->SetBaudRate(br9600);
    port_->SetStopBits(sb1);
    port_->SetParity(paNone);
    port_->OnRLSDChange = [this](TObject*, bool on) {
        if (onCarrier) onCarrier(on);
    };
}

SerialLinePort::~SerialLinePort() = default;

void SerialLinePort::Open(const std::string& name) {
    TBComPort& port = *port_;
    // A connected port keeps its name and ignores the one given; the line settings are still
    // applied again.
    if (!port.Connected()) port.SetPort(name);
    port.SetBaudRate(br9600);
    port.SetStopBits(sb1);
    port.SetParity(paNone);
    if (!port.Connected()) port.Open();
}

void SerialLinePort::SetControlLines(bool dtr, bool rts) {
    port_->SetDTR(dtr);
    port_->SetRTS(rts);
}

}  // namespace dkf
