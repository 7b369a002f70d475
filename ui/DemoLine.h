#pragma once
// The demo's meter: a simulated DKF-A at address 1 served on a pseudo-terminal for as long as
// this object lives, so that the whole window can be tried on a machine without a meter.
#include <memory>
#include <string>

namespace dkfsim {
class Simulator;
class Pty;
class Server;
}  // namespace dkfsim

namespace dkf::ui {

class DemoLine {
public:
    DemoLine();  // throws std::system_error when no pseudo-terminal can be had
    ~DemoLine();
    DemoLine(const DemoLine&) = delete;
    DemoLine& operator=(const DemoLine&) = delete;

    // The serial port to connect to (the pseudo-terminal's slave).
    const std::string& Port() const { return port_; }
    dkfsim::Simulator& Sim() { return *sim_; }

private:
    std::unique_ptr<dkfsim::Simulator> sim_;
    std::unique_ptr<dkfsim::Pty> pty_;
    std::unique_ptr<dkfsim::Server> server_;
    std::string port_;
};

}  // namespace dkf::ui
