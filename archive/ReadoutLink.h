#pragma once
// The requests of a readout. A readout never writes on a port that was closed under it: once the
// port is found closed (the operator's Disconnect) or the serial component fails (an adapter
// pulled out), the readout's remaining requests count as unanswered and the reading in progress
// becomes the last one. A component failure is kept, to be shown once the readout has ended.
#include <exception>

#include "platform/Types.h"

namespace dkf {

// A new readout starts with the link in order.
void ResetReadoutLink();
// True once the port was lost during the running readout.
bool ReadoutLinkLost();
// The component's error that ended the link, if it was not the operator's own Disconnect.
std::exception_ptr TakeReadoutLinkError();

// Archive pointer request: address byte, 0xF5 and the four digit codes; failure text "0.0".
void SelectRecordRequest(Integer d1, Integer d2, Integer d3, Integer d4);
// Register request: address byte, 0xFA and the register letter, with the given failure text.
void RegisterRequest(char letter, const char* failText);

}  // namespace dkf
