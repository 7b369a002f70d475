#pragma once
// Connect, disconnect and modem dialing (handlers of TForm1).
namespace dkf {}  // namespace dkf
