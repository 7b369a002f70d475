/*
 * Writes the transfers on a line's port to a text file opened for appending, flushing after each
 * so the log is current if the program ends abruptly. Attach installs a hook that passes transfers
 * to Record, which stamps them with local time and has FormatTransfer lay out the bytes. A failed
 * write does not interrupt the exchange: the first error stays in error_ until Finish returns its
 * text.
 */
#include "cli/TraceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "meter/MeterLine.h"

namespace dkf {

TraceLog::TraceLog(const std::string& path) : file_(nullptr) {
    const auto fail = [&](const std::string& why) {
        throw Exception("Не удалось открыть журнал обмена " + path + ": " + why);
    };
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type is then tested on the
    // descriptor, so the file checked is the file written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("это не обычный файл");
    }
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        const int code = errno;
        ::close(fd);
        fail(std::strerror(code));
    }
}

TraceLog::~TraceLog() {
    if (file_) std::fclose(file_);
}

void TraceLog::Attach(MeterLine& line) {
    // The hook captures this, so the log must outlive any transfer the line can still report.
    line.SetTraceHook([this](bool sent, const Byte* data, std::size_t count) {
        Record(sent, data, count);
    });
}

std::string TraceLog::FormatTransfer(bool sent, const Byte* data, std::size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const Byte b = data[i];
        if (i) hex += ' ';
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return std::string(sent ? "> " : "< ") + hex + "  |" + text + "|";
}

void TraceLog::Record(bool sent, const Byte* data, std::size_t count) {
    if (count == 0) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    if (!file_) return;
    if (std::fprintf(file_, "%s.%03ld %s\n", stamp, ts.tv_nsec / 1000000,
                     FormatTransfer(sent, data, count).c_str()) < 0 ||
        std::fflush(file_) != 0) {
        if (!error_) error_ = errno ? errno : EIO;
    }
}

std::string TraceLog::Finish() {
    if (file_) {
        if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
        file_ = nullptr;
    }
    return error_ ? std::strerror(error_) : "";
}

}  // namespace dkf
