#pragma once
// The one request/reply transaction with the meter, and the input drain.
#include "platform/Types.h"

namespace dkf {

// The value left in otvet while no usable reply has arrived; a request counts as answered when
// otvet is below kAnsweredBelow.
constexpr Single kNoReply = 1.0E11f;
constexpr Single kAnsweredBelow = 9.0E10f;

// Sends the first w1 bytes of rout and waits for a reply of r1 bytes (plus the echo). Leaves the
// value text in S_BUF (Err_BUF after two unanswered attempts) and the number in otvet.
void send1(Integer w1, Integer r1);
// Reads and discards every waiting byte (20 at a time into rin), then zeroes rin.
void clear_r();

// True while a transaction or a modem dialogue waits on the line; a meter operation started from
// the event pump meanwhile is refused.
bool TransactionRunning();

// Marks such a wait for as long as it lives.
class LineBusy {
public:
    LineBusy();
    ~LineBusy();
    LineBusy(const LineBusy&) = delete;
    LineBusy& operator=(const LineBusy&) = delete;
};

}  // namespace dkf
