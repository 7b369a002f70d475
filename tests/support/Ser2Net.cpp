/*
 * Provides two loopback TCP helpers: a ser2net child that offers one serial device on three ports,
 * and a relay that delays bytes between a client and a target port. Ser2Net's constructor returns
 * once the three ports accept connections, and its destructor ends the child and removes its
 * directory. DelayRelay opens its listener in the constructor and leaves the rest to Serve on a
 * thread of its own, with one client at a time. A byte in the stop_ pipe ends that loop, so the
 * destructor can join the thread.
 */
#include "support/Ser2Net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace dkftest {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 in the result asks bind to choose a free port.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free TCP port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

Ser2Net::Ser2Net(const std::string& device) {
    char tmpl[] = "/tmp/dkf-ser2net-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    raw_ = FreeTcpPort();
    // FreeTcpPort has released its port by the time it returns, so the kernel may hand out the
    // same number again; the loops repeat until the three differ.
    do telnet_ = FreeTcpPort();
    while (telnet_ == raw_);
    do plain_ = FreeTcpPort();
    while (plain_ == raw_ || plain_ == telnet_);
    const std::string config = dir_ + "/ser2net.yaml";
    {
        // The inner block closes the stream, so the YAML is fully written before the child reads
        // it.
        std::ofstream f(config);
        f << "connection: &raw\n"
          << "  accepter: tcp,127.0.0.1," << raw_ << "\n"
          << "  connector: serialdev," << device << ",9600n81,local\n"
          << "connection: &rfc2217\n"
          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnet_ << "\n"
          << "  connector: serialdev," << device << ",19200e72,local\n"
          << "connection: &telnet\n"
          << "  accepter: telnet,tcp,127.0.0.1," << plain_ << "\n"
          << "  connector: serialdev," << device << ",9600n81,local\n";
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its chatter stays out of the test's output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("ser2net", "ser2net", "-n", "-d", "-P", (dir_ + "/pid").c_str(), "-c",
                 config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ready once both ports take connections.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The ports are probed in turn under one shared 10 s deadline.
    for (int port : {raw_, telnet_, plain_}) {
        for (;;) {
            const int fd = ConnectLoopback(port);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            int status = 0;
            // A child that has already exited, for instance with 127 because execlp found no
            // program, is noticed at once instead of after the deadline. It is reaped by this
            // call, so pid_ is reset.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("ser2net did not start (is it installed?)");
            }
            if (Clock::now() > deadline) throw std::runtime_error("ser2net did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The probes' connections are let go before a test's own one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Ser2Net::~Ser2Net() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // WNOHANG returns 0 while the child still runs. It gets 5 s to obey SIGTERM, then SIGKILL
        // ends it, so a hung child cannot block the test for good.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// The listener is ready before the constructor returns, so a client may connect to port_ at once,
// even if the thread has not run yet.
DelayRelay::DelayRelay(int target, std::chrono::milliseconds oneWay)
    : target_(target), oneWay_(oneWay) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

DelayRelay::~DelayRelay() {
    // The byte makes the pipe readable and wakes poll, which may be waiting without a timeout. The
    // descriptors are closed after the join because Serve uses them until then.
    const char c = 0;
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
}

void DelayRelay::Serve() {
    struct Chunk {
        // The earliest moment this chunk may be sent: its time of receipt plus oneWay_.
        Clock::time_point due;
        std::string bytes;
    };
    int ends[2] = {-1, -1};            // client, server
    std::deque<Chunk> queues[2];       // [0]: to the server, [1]: to the client
    bool closing[2] = {false, false};  // that side closed: close the other once its queue is sent
    const auto closeBoth = [&] {
        for (int& fd : ends) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        queues[0].clear();
        queues[1].clear();
        closing[0] = closing[1] = false;
    };
    for (;;) {
        // -1 means wait without limit, which holds while both queues are empty.
        int timeout = -1;
        const auto now = Clock::now();
        for (const auto& q : queues) {
            if (q.empty()) continue;
            // The delay is the same for every chunk, so the front of a queue is due first.
            // Rounding up avoids waking early: with 29.6 ms left the cast gives 29 and the timeout
            // is 30. An overdue chunk gives 0.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now).count();
            const int ms = static_cast<int>(std::max<long long>(0, wait + 1));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        // The positions are fixed: 0 is the stop pipe, 1 the listener, 2 the client and 3 the
        // server. poll ignores an entry whose descriptor is -1.
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (int side = 0; side < 2; ++side) {
            const bool open = ends[side] >= 0 && !closing[side];
            fds.push_back({ends[side], static_cast<short>(open ? POLLIN : 0), 0});
        }
        ::poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // A new client replaces the current pair, and bytes still queued for the old one
                // are dropped.
                closeBoth();
                ends[0] = client;
                ends[1] = ConnectLoopback(target_);
                // Without a target the client is closed too, so it sees the failure as a lost
                // connection.
                if (ends[1] < 0) closeBoth();
                const int on = 1;
                for (int fd : ends) {
                    // Turns off Nagle's algorithm, which could hold back small writes and add to
                    // the delay being simulated.
                    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                }
            }
        }
        for (int side = 0; side < 2; ++side) {
            if (ends[side] < 0 || closing[side] ||
                !(fds[2 + side].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[4096];
            // After an accept above, revents still describes the old sockets, so the new one may
            // have nothing to read; MSG_DONTWAIT then gives EAGAIN instead of blocking the relay.
            const ssize_t n = ::recv(ends[side], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                // With a delay of 50 ms, bytes read at 100 ms become due at 150 ms.
                queues[side].push_back({Clock::now() + oneWay_, std::string(buf, buf + n)});
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Closed: what it sent still arrives, then the other side is closed too.
                closing[side] = true;
                ::shutdown(ends[side], SHUT_RD);
            }
        }
        for (int side = 0; side < 2; ++side) {
            const int to = ends[1 - side];
            while (!queues[side].empty() && queues[side].front().due <= Clock::now()) {
                if (to >= 0) {
                    const std::string& b = queues[side].front().bytes;
                    (void)!::send(to, b.data(), b.size(), MSG_NOSIGNAL);
                }
                queues[side].pop_front();
            }
            // Reached after the last chunk from the closed side has been sent. Both ends go
            // together, along with anything still queued in the other direction.
            if (closing[side] && queues[side].empty() && ends[0] >= 0) closeBoth();
        }
    }
    closeBoth();
}

}  // namespace dkftest
