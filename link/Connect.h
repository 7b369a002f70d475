#pragma once
// Connect, disconnect and modem dialing. The handlers are TForm1's (btnConnectClick,
// btnDisconnectClick, cbPortDropDown); these are their building blocks.
#include <string>
#include <vector>

namespace dkf {

// Waits `ticks` ticks of the 20 ms timer from err = 0, showing the elapsed time and pumping.
void WaitTicks(int ticks);

// The dial command for a phone book entry: "ATDT", at most twelve characters of the entry (one
// byte each; characters outside ASCII become '?'), carriage return.
std::string DialCommand(const std::string& entry);

// Ports put ahead of the ports found on the machine (the demo's simulated meter).
void SetExtraPorts(std::vector<std::string> ports);

}  // namespace dkf
