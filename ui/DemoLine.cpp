#include "ui/DemoLine.h"

#include <cstdio>

#include "sim/Pty.h"
#include "sim/Server.h"
#include "sim/Simulator.h"

namespace dkf::ui {

DemoLine::DemoLine()
    : sim_(std::make_unique<dkfsim::Simulator>()), pty_(std::make_unique<dkfsim::Pty>()) {
    dkfsim::MeterConfig meter;
    meter.address = 1;
    meter.serial = 20417;
    meter.diameter = 50;
    meter.archive = true;
    // The meter's clock runs with the host's; a full year of archive lies behind it, so any
    // period the operator picks has readings.
    meter.lastYear = true;
    sim_->addMeter(meter);
    port_ = pty_->slavePath();
    server_ =
        std::make_unique<dkfsim::Server>(*sim_, pty_->takeMaster(), [](const std::string& message) {
            std::fprintf(stderr, "dkfstat: demo meter: %s\n", message.c_str());
        });
}

// The server stops before the line and the simulator it serves go.
DemoLine::~DemoLine() {
    server_.reset();
}

}  // namespace dkf::ui
