#pragma once
// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP), handed to a thread of their
// own: nothing runs inside a signal handler, so the program stops through its ordinary paths.
#include <functional>

namespace dkf {

// Blocks the three signals in the calling thread and so in every thread it starts later (call it
// before any other thread starts), ignores SIGPIPE (a write to a closed pipe then fails with
// EPIPE where the program can see it), and starts a thread that waits for the signals and calls
// `onSignal` with each and how many have come so far. The thread lives as long as the process.
void WatchStopSignals(std::function<void(int signal, int count)> onSignal);

// For a program whose event loop watches descriptors: blocks the three signals likewise (call it
// before any other thread starts) and returns a descriptor that becomes readable when one comes
// (-1 on failure); ReadStopSignal takes the signal waiting there, 0 when none is.
int OpenStopSignalFd();
int ReadStopSignal(int fd);

}  // namespace dkf
