#include "platform/SerialDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/SerialSpeed.h"

namespace dkf {

namespace {

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_ERR;
constexpr DWORD kRxEvents = EV_RXCHAR | EV_RX80FULL;

using SteadyClock = std::chrono::steady_clock;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// The device is gone (unplugged adapter, closed pseudo-terminal master).
bool GoneErrno(int e) {
    return e == EIO || e == ENXIO || e == ENODEV;
}

DWORD MapOpenErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return ERROR_FILE_NOT_FOUND;
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_ACCESS_DENIED;
        case EACCES:
        case EPERM:
            return ERROR_NO_PERMISSION;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_GEN_FAILURE;
    }
}

speed_t SpeedConstant(unsigned bps) {
    switch (bps) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return 0;
    }
}

class DriverLineStatus final : public LineStatusSource {
public:
    int GetModemLines(int fd, int& bits) override {
        return ioctl(fd, TIOCMGET, &bits) == 0 ? 0 : errno;
    }
    int SetModemLines(int fd, int bits, bool on) override {
        return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
    }
    int GetCounters(int fd, LineCounters& c) override {
        serial_icounter_struct ic{};
        if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return errno;
        c.frame = ic.frame;
        c.parity = ic.parity;
        c.overrun = ic.overrun;
        c.bufOverrun = ic.buf_overrun;
        c.brk = ic.brk;
        c.rng = ic.rng;
        return 0;
    }
};

}  // namespace

std::shared_ptr<LineStatusSource> MakeDriverLineStatus() {
    return std::make_shared<DriverLineStatus>();
}

SerialDevice::SerialDevice(Token, UniqueFd fd, std::shared_ptr<LineStatusSource> lines)
    : fd_(std::move(fd)), lines_(std::move(lines)) {}

std::shared_ptr<SerialDevice> SerialDevice::Open(const std::string& path,
                                                 std::shared_ptr<LineStatusSource> lines,
                                                 DWORD& error) {
    // A regular file, a directory or a FIFO is refused before it is opened (a FIFO's open
    // would wait for a writer).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
        error = ERROR_NOT_SERIAL;
        return nullptr;
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = MapOpenErrno(errno);
        return nullptr;
    }
    // The lock keeps out every other opener that locks too (root included); TIOCEXCL keeps out
    // unprivileged openers that do not.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = MapOpenErrno(errno);
        return nullptr;
    }
    termios tio{};
    if (tcgetattr(fd.Get(), &tio) != 0) {
        // EIO: a port known to the kernel without a chip behind it; ENOTTY: a device that is
        // no terminal at all (/dev/null).
        error = errno == EIO      ? ERROR_FILE_NOT_FOUND
                : errno == ENOTTY ? ERROR_NOT_SERIAL
                                  : ERROR_GEN_FAILURE;
        return nullptr;
    }
    serial_struct ss{};
    if (ioctl(fd.Get(), TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ioctl(fd.Get(), TIOCEXCL);
    if (!lines) lines = MakeDriverLineStatus();
    // Arrivals are watched through an epoll set holding the tty alone, so that a writer can
    // start watching them again while a waiter sleeps, without waking it.
    UniqueFd watch(epoll_create1(EPOLL_CLOEXEC));
    epoll_event interest{};
    interest.data.fd = fd.Get();
    if (!watch.Valid() || epoll_ctl(watch.Get(), EPOLL_CTL_ADD, fd.Get(), &interest) != 0) {
        error = errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_GEN_FAILURE;
        return nullptr;
    }
    auto dev = std::make_shared<SerialDevice>(Token{}, std::move(fd), std::move(lines));
    dev->watch_ = std::move(watch);
    int bits = 0;
    dev->hasLines_ = dev->lines_->GetModemLines(dev->fd_.Get(), bits) == 0;
    LineCounters counters;
    dev->hasCounters_ = dev->lines_->GetCounters(dev->fd_.Get(), counters) == 0;
    {
        std::lock_guard<std::mutex> lock(dev->mutex_);
        dev->Rebaseline();
    }
    error = ERROR_SUCCESS;
    return dev;
}

SerialDevice::~SerialDevice() {
    CancelWait();
    if (fd_.Valid()) ioctl(fd_.Get(), TIOCNXCL);
}

DWORD SerialDevice::SetupQueues(DWORD inQueue, DWORD) {
    // The kernel's queues have fixed sizes; the requested input size sets the 80% mark.
    std::lock_guard<std::mutex> lock(mutex_);
    inQueue_ = inQueue;
    return ERROR_SUCCESS;
}

DWORD SerialDevice::SetState(const DCB& dcb) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS) {
        return ERROR_INVALID_PARAMETER;
    }
    const int fd = fd_.Get();
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return GoneErrno(errno) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
        case ODDPARITY:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            tio.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (dcb.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
    const DWORD rtsControl = (dcb.Flags >> DCB_fRtsControlShift) & 3;
    if ((dcb.Flags & DCB_fOutxCtsFlow) || rtsControl == RTS_CONTROL_HANDSHAKE) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (dcb.Flags & DCB_fOutX) tio.c_iflag |= IXON;
    if (dcb.Flags & DCB_fInX) tio.c_iflag |= IXOFF;
    if (dcb.Flags & DCB_fParity) tio.c_iflag |= INPCK;
    tio.c_cc[VSTART] = dcb.XonChar;
    tio.c_cc[VSTOP] = dcb.XoffChar;
    // With O_NONBLOCK an empty line reads as EAGAIN; a hang-up reads as 0.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedConstant(dcb.BaudRate);
    if (speed != 0) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        return GoneErrno(errno) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
    if (speed == 0 && SetTtySpeed(fd, dcb.BaudRate) != 0) return ERROR_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        baud_ = dcb.BaudRate;
    }
    const DWORD dtrControl = (dcb.Flags >> DCB_fDtrControlShift) & 3;
    if (dtrControl != DTR_CONTROL_HANDSHAKE) {
        if (DWORD e = Escape(dtrControl == DTR_CONTROL_ENABLE ? SETDTR : CLRDTR)) return e;
    }
    if (rtsControl == RTS_CONTROL_ENABLE || rtsControl == RTS_CONTROL_DISABLE) {
        if (DWORD e = Escape(rtsControl == RTS_CONTROL_ENABLE ? SETRTS : CLRRTS)) return e;
    }
    return ERROR_SUCCESS;
}

DWORD SerialDevice::SetTimeouts(const COMMTIMEOUTS& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = t;
    return ERROR_SUCCESS;
}

DWORD SerialDevice::Read(void* buffer, DWORD count, DWORD& done) {
    done = 0;
    if (count == 0) return ERROR_SUCCESS;
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = timeouts_;
    }
    // The platform's read time-outs: interval MAXDWORD with zero totals returns at once with
    // what has arrived; interval and multiplier MAXDWORD wait up to the constant for a first byte.
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    const bool firstByte =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    std::int64_t total = -1;
    if (firstByte) {
        total = t.ReadTotalTimeoutConstant;
    } else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        total = std::min<std::int64_t>(
            std::int64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant,
            std::int64_t{1} << 40);
    }
    const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    const std::int64_t start = NowMs();
    std::int64_t lastByte = start;
    auto* out = static_cast<Byte*>(buffer);
    DWORD result = ERROR_SUCCESS;
    for (;;) {
        const ssize_t k = ::read(fd_.Get(), out + done, count - done);
        if (k > 0) {
            done += static_cast<DWORD>(k);
            lastByte = NowMs();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                rxSeen_ = std::max(0, rxSeen_ - static_cast<int>(k));
            }
            if (done == count) break;
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k == 0 || errno != EAGAIN) {
            // A hang-up reads as 0 or EIO: bytes that came before it are still delivered.
            if (k == 0 || GoneErrno(errno)) MarkHungUp();
            if (done == 0) result = ERROR_DEVICE_NOT_CONNECTED;
            break;
        }
        if (immediate || (firstByte && done > 0)) break;
        const std::int64_t now = NowMs();
        std::int64_t waitMs = -1;
        if (total >= 0) waitMs = start + total - now;
        if (interval && done > 0) {
            const std::int64_t left = lastByte + t.ReadIntervalTimeout - now;
            waitMs = waitMs < 0 ? left : std::min(waitMs, left);
        }
        if (waitMs == 0 || (waitMs < 0 && (total >= 0 || (interval && done > 0)))) break;
        pollfd p{fd_.Get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(waitMs, 1 << 30)));
    }
    // No wake-up for the event wait: a waiter that saw unread bytes looks again within kWatchMs,
    // and one that re-arms after a delivery looks at the queue afresh.
    return result;
}

DWORD SerialDevice::Write(const void* buffer, DWORD count, DWORD& done) {
    done = 0;
    if (count == 0) return ERROR_SUCCESS;
    COMMTIMEOUTS t;
    unsigned baud;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = timeouts_;
        baud = baud_;
    }
    // A write of n bytes may take multiplier * n + constant ms; zero for both means no limit.
    const bool limited = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const std::int64_t deadline =
        NowMs() + std::min<std::int64_t>(std::int64_t{t.WriteTotalTimeoutMultiplier} * count +
                                             t.WriteTotalTimeoutConstant,
                                         std::int64_t{1} << 40);
    auto left = [&] { return std::max<std::int64_t>(0, deadline - NowMs()); };
    // While a write runs, and after one that left bytes behind, the transmit queue is asked for
    // its count; after a drained write it is known to be empty.
    bool drained = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++writers_;
    }
    struct Ending {
        SerialDevice& dev;
        const bool& drained;
        ~Ending() {
            std::lock_guard<std::mutex> lock(dev.mutex_);
            --dev.writers_;
            dev.outLeft_ = !drained;
        }
    } ending{*this, drained};
    const auto* in = static_cast<const Byte*>(buffer);
    bool cutOff = false;
    while (done < count) {
        const ssize_t k = ::write(fd_.Get(), in + done, count - done);
        if (k > 0) {
            done += static_cast<DWORD>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EAGAIN) {
            if (limited && left() == 0) {
                cutOff = true;
                break;
            }
            pollfd p{fd_.Get(), POLLOUT, 0};
            ::poll(&p, 1, limited ? static_cast<int>(std::min<std::int64_t>(left(), 1 << 30)) : -1);
            continue;
        }
        if (k == 0 || GoneErrno(errno)) MarkHungUp();
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // Done means transmitted: wait for the driver's queue to drain within the same deadline.
    while (!cutOff) {
        int queued = 0;
        if (ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) break;
        if (queued <= 0) {
            drained = true;
            break;
        }
        if (limited && left() == 0) {
            done -= std::min<DWORD>(done, static_cast<DWORD>(queued));
            break;
        }
        const std::int64_t drainMs = std::int64_t{queued} * 10 * 1000 / std::max(1u, baud) + 1;
        std::int64_t sleepMs = std::min<std::int64_t>(drainMs, kWatchMs);
        if (limited) sleepMs = std::min(sleepMs, left());
        ::poll(nullptr, 0, static_cast<int>(sleepMs));
    }
    if (done > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A request is out and its answer is to come: when the bytes reported before have been
        // read meanwhile, arrivals are watched again at once rather than at the waiter's next
        // look at the queue.
        if (ArrivalsMatter() && !arrivalsWatched_ && !hungUp_) WatchAgainIfReadEmpty();
        if (drained) {
            // The queue is known empty: that is the event, without another look at the device.
            // A quiet one waits for the next event that completes the wait.
            history_ |= EV_TXEMPTY & mask_;
            CompleteIfDue();
        } else {
            txPending_ = true;
            lock.unlock();
            wake_.Set();
        }
    }
    return ERROR_SUCCESS;
}

DWORD SerialDevice::ClearError(DWORD& errors, COMSTAT& stat) {
    // The queue counts need no lock: only the error state below is shared with the event wait.
    const int fd = fd_.Get();
    int in = 0;
    if (ioctl(fd, FIONREAD, &in) != 0) {
        return GoneErrno(errno) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (hasCounters_) {
        LineCounters c;
        if (lines_->GetCounters(fd, c) == 0) {
            if (c.frame > counters_.frame) errors_ |= CE_FRAME;
            if (c.parity > counters_.parity) errors_ |= CE_RXPARITY;
            if (c.overrun > counters_.overrun) errors_ |= CE_OVERRUN;
            if (c.bufOverrun > counters_.bufOverrun) errors_ |= CE_RXOVER;
            if (c.brk > counters_.brk) errors_ |= CE_BREAK;
            counters_ = c;
        }
    }
    errors = errors_;
    errors_ = 0;
    const bool outKnownEmpty = writers_ == 0 && !outLeft_;
    lock.unlock();
    int out = 0;
    if (!outKnownEmpty && ioctl(fd, TIOCOUTQ, &out) != 0) out = 0;
    stat = COMSTAT{0, static_cast<DWORD>(std::max(0, in)), static_cast<DWORD>(std::max(0, out))};
    return ERROR_SUCCESS;
}

DWORD SerialDevice::Purge(DWORD flags) {
    // Transfers complete in the calling thread, so there is never one to abort: the abort flags
    // need no action.
    const int fd = fd_.Get();
    auto flush = [&](int queue) {
        if (tcflush(fd, queue) == 0 || hungUp_ || GoneErrno(errno)) return ERROR_SUCCESS;
        return ERROR_GEN_FAILURE;
    };
    if (flags & PURGE_RXCLEAR) {
        if (DWORD e = flush(TCIFLUSH)) return e;
        std::lock_guard<std::mutex> lock(mutex_);
        rxSeen_ = 0;
    }
    if (flags & PURGE_TXCLEAR) {
        if (DWORD e = flush(TCOFLUSH)) return e;
        std::lock_guard<std::mutex> lock(mutex_);
        outLeft_ = false;
    }
    wake_.Set();
    return ERROR_SUCCESS;
}

DWORD SerialDevice::ModemStatus(DWORD& status) {
    status = 0;
    int bits = 0;
    const int e = lines_->GetModemLines(fd_.Get(), bits);
    if (e == ENOTTY) return ERROR_SUCCESS;  // no modem lines: all of them off
    if (e != 0) return GoneErrno(e) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    if (bits & TIOCM_CTS) status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) status |= MS_RING_ON;
    if (bits & TIOCM_CAR) status |= MS_RLSD_ON;
    return ERROR_SUCCESS;
}

DWORD SerialDevice::Escape(DWORD func) {
    int bits = 0;
    bool on = false;
    switch (func) {
        case SETDTR:
            bits = TIOCM_DTR;
            on = true;
            break;
        case CLRDTR:
            bits = TIOCM_DTR;
            break;
        case SETRTS:
            bits = TIOCM_RTS;
            on = true;
            break;
        case CLRRTS:
            bits = TIOCM_RTS;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    const int e = lines_->SetModemLines(fd_.Get(), bits, on);
    // No modem lines (a pseudo-terminal), or the device is gone and its lines with it.
    if (e == 0 || e == ENOTTY || hungUp_ || GoneErrno(e)) return ERROR_SUCCESS;
    return ERROR_GEN_FAILURE;
}

DWORD SerialDevice::SetMask(DWORD mask) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mask_ = mask;
        Rebaseline();
        if (pending_.ov) Complete(0);
    }
    wake_.Set();
    return ERROR_SUCCESS;
}

DWORD SerialDevice::SetQuiet(DWORD quiet) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool mattered = ArrivalsMatter();
    // An event that came while nobody acted on it is not handed to a handler attached since.
    history_ &= ~(quiet_ & ~quiet);
    quiet_ = quiet;
    if (ArrivalsMatter() == mattered || hungUp_) return ERROR_SUCCESS;
    if (mattered) {
        // Arrivals wake nobody now: a waiter sleeping on the watch is left asleep.
        WatchArrivals(false);
        return ERROR_SUCCESS;
    }
    // Arrivals matter again. A queue read empty meanwhile is watched at once, without waking
    // the waiter; bytes left unread are news to it, as they would have been had it watched.
    if (WatchAgainIfReadEmpty()) return ERROR_SUCCESS;
    rxSeen_ = 0;
    lock.unlock();
    wake_.Set();
    return ERROR_SUCCESS;
}

bool SerialDevice::CompleteIfDue() {
    if (!pending_.ov || (history_ & mask_ & ~quiet_) == 0) return false;
    Complete(history_ & mask_);
    return true;
}

DWORD SerialDevice::StartWait(DWORD* mask, OVERLAPPED* ov, std::shared_ptr<WaitableEvent> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mask_ == 0 || pending_.ov || !ov || !event) return ERROR_INVALID_PARAMETER;
    event->Reset();
    ov->Internal = ERROR_IO_PENDING;
    ov->InternalHigh = 0;
    pending_ = Pending{mask, ov, std::move(event)};
    Collect();
    return CompleteIfDue() ? ERROR_SUCCESS : ERROR_IO_PENDING;
}

void SerialDevice::CancelWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.ov) return;
    *pending_.mask = 0;
    pending_.ov->Internal = ERROR_OPERATION_ABORTED;
    pending_.event->Set();
    pending_ = Pending{};
}

bool SerialDevice::Drive(const WaitableEvent* event, Watch& watch) {
    watch = Watch{};
    wake_.Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.ov || pending_.event.get() != event) return false;
    Collect();
    if (CompleteIfDue()) return true;
    watch.wake.fd = wake_.Fd();
    if (!hungUp_) {
        // Arrivals are watched only while no unread byte waits: a queue holding unread bytes
        // stays readable, so new arrivals are then looked for every kWatchMs, as is the queue
        // when the epoll set cannot be changed. Hang-ups come whatever is watched.
        const bool rx = ArrivalsMatter();
        const bool watching = WatchArrivals(rx && rxSeen_ == 0);
        if (watching) {
            watch.device.fd = watch_.Get();
            watch.device.events = POLLIN;
        }
        const bool watchRx = rx && rxSeen_ > 0;
        const bool watchLines = (mask_ & kLineEvents) && (hasLines_ || hasCounters_);
        if (watchRx || watchLines || txPending_ || !watching) watch.timeoutMs = kWatchMs;
    }
    return false;
}

void SerialDevice::Polled(const Watch& watch) {
    // A hang-up stays reported for good: stop watching the device instead of waking forever.
    if (watch.device.fd < 0 || !(watch.device.revents & POLLIN)) return;
    epoll_event ready{};
    if (epoll_wait(watch_.Get(), &ready, 1, 0) == 1 && (ready.events & (EPOLLHUP | EPOLLERR))) {
        MarkHungUp();
    }
}

bool SerialDevice::WatchArrivals(bool on) {
    if (on == arrivalsWatched_) return true;
    epoll_event interest{};
    interest.events = on ? std::uint32_t{EPOLLIN} : 0u;
    interest.data.fd = fd_.Get();
    if (epoll_ctl(watch_.Get(), EPOLL_CTL_MOD, fd_.Get(), &interest) != 0) return false;
    arrivalsWatched_ = on;
    return true;
}

bool SerialDevice::ArrivalsMatter() const {
    return (mask_ & kRxEvents & ~quiet_) != 0;
}

bool SerialDevice::WatchAgainIfReadEmpty() {
    int in = 0;
    if (ioctl(fd_.Get(), FIONREAD, &in) != 0 || in != 0) return false;
    rxSeen_ = 0;
    return WatchArrivals(true);
}

void SerialDevice::MarkHungUp() {
    hungUp_ = true;
    wake_.Set();
}

DWORD SerialDevice::RxThreshold() const {
    const DWORD size = inQueue_ > 0 && inQueue_ < (1u << 30) ? inQueue_ : 4096;
    return std::max<DWORD>(1, size * 8 / 10);
}

void SerialDevice::Rebaseline() {
    const int fd = fd_.Get();
    history_ = 0;
    int in = 0;
    rxSeen_ = ioctl(fd, FIONREAD, &in) == 0 ? in : 0;
    int bits = 0;
    if (hasLines_ && lines_->GetModemLines(fd, bits) == 0) lineBits_ = bits;
    LineCounters c;
    if (hasCounters_ && lines_->GetCounters(fd, c) == 0) counters_ = c;
}

void SerialDevice::Collect() {
    if (hungUp_) return;
    const int fd = fd_.Get();
    DWORD seen = 0;
    int in = 0;
    if (ioctl(fd, FIONREAD, &in) == 0) {
        if (in > rxSeen_) seen |= EV_RXCHAR;
        const int mark = static_cast<int>(RxThreshold());
        if (in >= mark && rxSeen_ < mark) seen |= EV_RX80FULL;
        rxSeen_ = in;
    }
    if (txPending_) {
        int out = 0;
        if (ioctl(fd, TIOCOUTQ, &out) != 0 || out <= 0) {
            seen |= EV_TXEMPTY;
            txPending_ = false;
        }
    }
    if (mask_ & kLineEvents) {
        int bits = 0;
        if (hasLines_ && lines_->GetModemLines(fd, bits) == 0) {
            const int changed = bits ^ lineBits_;
            if (changed & TIOCM_CTS) seen |= EV_CTS;
            if (changed & TIOCM_DSR) seen |= EV_DSR;
            if (changed & TIOCM_CAR) seen |= EV_RLSD;
            if ((changed & bits) & TIOCM_RNG) seen |= EV_RING;
            lineBits_ = bits;
        }
        LineCounters c;
        if (hasCounters_ && lines_->GetCounters(fd, c) == 0) {
            DWORD e = 0;
            if (c.frame > counters_.frame) e |= CE_FRAME;
            if (c.parity > counters_.parity) e |= CE_RXPARITY;
            if (c.overrun > counters_.overrun) e |= CE_OVERRUN;
            if (c.bufOverrun > counters_.bufOverrun) e |= CE_RXOVER;
            if (c.brk > counters_.brk) e |= CE_BREAK;
            if (e) {
                errors_ |= e;
                seen |= EV_ERR;
            }
            if (c.rng > counters_.rng) seen |= EV_RING;
            counters_ = c;
        }
    }
    history_ |= seen & mask_;
}

void SerialDevice::Complete(DWORD events) {
    *pending_.mask = events;
    pending_.ov->InternalHigh = 0;
    pending_.ov->Internal = ERROR_SUCCESS;
    history_ = 0;
    pending_.event->Set();
    pending_ = Pending{};
}

}  // namespace dkf
