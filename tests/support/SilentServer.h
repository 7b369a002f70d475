#pragma once
// A server that takes connections and never says a word: a socket listening on a free port of
// 127.0.0.1 whose connections are accepted (or left in the queue) and then left alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dkftest {

class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        for (const int c : accepted_) close(c);
        close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return port_; }
    // libpq's connection string of a database there.
    std::string Conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=dkf user=dkf";
    }

    // Until a client has connected (kept open, never answered); false after `ms`.
    bool WaitForClient(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        accepted_.push_back(c);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

}  // namespace dkftest
