/*
 * Sets up the descriptors through which serial traffic is served, either a new pseudo-terminal
 * pair or an existing device, both with the same raw settings. The Pty constructor also watches
 * the slave for closes, which slaveClosed() then handles. A failed setup step throws with the
 * errno of the call.
 */
#include "sim/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

namespace dkfsim {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd, const std::string& what) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) fail("tcgetattr " + what);
    ::cfmakeraw(&tio);
    // Ignores the modem control lines and enables the receiver, so a cable without carrier detect
    // still works.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) fail("tcsetattr " + what);
}

}  // namespace

Pty::Pty() {
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master_.Valid()) fail("posix_openpt");
    // The slave can be opened only after the grant and the unlock, so this order matters.
    if (::grantpt(master_.Get()) != 0) fail("grantpt");
    if (::unlockpt(master_.Get()) != 0) fail("unlockpt");
    char name[128];
    if (::ptsname_r(master_.Get(), name, sizeof name) != 0) fail("ptsname");
    slavePath_ = name;
    slaveKeeper_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!slaveKeeper_.Valid()) fail("open " + slavePath_);
    makeRaw(slaveKeeper_.Get(), slavePath_);
    closeWatch_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!closeWatch_.Valid()) fail("inotify_init1");
    // Both masks are needed: one reports closes of writable descriptors, the other of read-only
    // ones.
    if (::inotify_add_watch(closeWatch_.Get(), name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        fail("inotify_add_watch " + slavePath_);
    }
}

void Pty::slaveClosed() {
    alignas(inotify_event) char buf[4096];
    // Reads until the queue is empty, otherwise the descriptor would stay readable and wake the
    // caller again at once. Several closes may be handled together.
    while (::read(closeWatch_.Get(), buf, sizeof buf) > 0) {
    }
    ::ioctl(slaveKeeper_.Get(), TIOCNXCL);
}

UniqueFd openSerialDevice(const std::string& path) {
    // Non-blocking mode also keeps open() from waiting for a carrier.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) fail("open " + path);
    makeRaw(fd.Get(), path);
    return fd;
}

}  // namespace dkfsim
