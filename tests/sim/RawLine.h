#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

// The program's end of a simulated line, without the program: raw bytes in and out.
class RawLine {
public:
    using Milliseconds = std::chrono::milliseconds;

    explicit RawLine(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (!fd_.Valid()) throw std::runtime_error("cannot open " + path);
    }

    void write(std::string_view bytes) {
        if (::write(fd_.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("short write");
        }
    }

    // Reads until `count` bytes or `needle` have arrived, or the time-out; returns all read.
    std::string read(std::size_t count, Milliseconds timeout = Milliseconds(2000)) {
        return readWhile([&](const std::string& got) { return got.size() < count; }, timeout);
    }
    std::string readUntil(std::string_view needle, Milliseconds timeout = Milliseconds(2000)) {
        return readWhile(
            [&](const std::string& got) { return got.find(needle) == std::string::npos; }, timeout);
    }

    int fd() const { return fd_.Get(); }

    std::string ask(std::string_view request, std::size_t replyBytes) {
        write(request);
        return read(replyBytes);
    }

private:
    template <class More>
    std::string readWhile(More more, Milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string got;
        while (more(got)) {
            const auto left = std::chrono::duration_cast<Milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_.Get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    dkf::UniqueFd fd_;
};

// Request frames.
inline std::string parameterRequest(int address, char code) {
    return {static_cast<char>(address + 127), static_cast<char>(0xFA), code};
}
inline std::string pointerRequest(int address, int record) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", record);
    return std::string{static_cast<char>(address + 127), static_cast<char>(0xF5)} + digits;
}
inline std::string replyFrame(int address, std::string_view value) {
    return static_cast<char>(address) + std::string(value);
}
