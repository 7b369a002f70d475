#pragma once
// Line speeds for a tty, including those without a Bxxx constant (14400, 56000, 128000, 256000).

namespace dkf {

// Sets input and output speed of the tty; returns 0 or an errno. Other settings are kept.
int SetTtySpeed(int fd, unsigned bitsPerSecond);

}  // namespace dkf
