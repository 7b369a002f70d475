/*
 * Puts simulated meters on a pseudo-terminal: the meters and the modem switch are set first, and
 * only then is the server created on the pty's master side, so it starts with a complete line.
 */
#include "support/SimPty.h"

#include "sim/Pty.h"
#include "sim/Server.h"

namespace dkftest {

struct SimPty::Impl {
    dkfsim::Simulator sim;
    dkfsim::Pty pty;
    std::unique_ptr<dkfsim::Server> server;  // declared last: stops first
};

dkfsim::MeterConfig SimPty::defaultMeter(int address) {
    dkfsim::MeterConfig m;
    m.address = address;
    m.now = dkfsim::CivilTime{2024, 3, 15, 10, 20};
    return m;
}

SimPty::SimPty() : SimPty(Options{}) {}

SimPty::SimPty(Options options) : impl_(std::make_unique<Impl>()) {
    for (const auto& m : options.meters) impl_->sim.addMeter(m);
    impl_->sim.setModemEnabled(options.modem);
    dkfsim::Pty& pty = impl_->pty;
    // The callback refers to the pty inside Impl, which stays at one heap address and is destroyed
    // after the server.
    impl_->server = std::make_unique<dkfsim::Server>(
        impl_->sim, pty.takeMaster(), nullptr,
        dkfsim::FdWatch{pty.closeWatch(), [&pty] { pty.slaveClosed(); }});
}

SimPty::~SimPty() = default;

const std::string& SimPty::path() const {
    return impl_->pty.slavePath();
}

dkfsim::Simulator& SimPty::sim() {
    return impl_->sim;
}

dkfsim::Meter& SimPty::meter(int address) {
    return impl_->sim.meter(address);
}

}  // namespace dkftest
