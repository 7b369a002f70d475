#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/SysUtils.h"

namespace dkf {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is reported (it can carry a delayed write error).
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The name as the operator can find the file: relative names get the working directory.
std::string Shown(const std::string& name) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(name, ec);
    return ec ? name : abs.string();
}

[[noreturn]] void Fail(int code, const char* what, const std::string& name) {
    throw EInOutError(code, std::string(what) + " \"" + Shown(name) + "\": " + std::strerror(code));
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A symbolic link is kept: its target is what gets replaced.
std::string ReplaceTarget(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
    }
    return name;
}

}  // namespace

std::vector<std::string> TextFile::ReadLines(std::size_t maxBytes) {
    // Non-blocking: opening a FIFO must not wait for a writer. Only a regular file is read, so
    // nothing can block or stream without end after the open either.
    Fd fd(::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) Fail(errno, "Cannot open", name_);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail(errno, "Cannot read", name_);
    if (S_ISDIR(st.st_mode)) Fail(EISDIR, "Cannot open", name_);
    if (!S_ISREG(st.st_mode)) {
        throw EInOutError(EINVAL, "Cannot open \"" + Shown(name_) + "\": not a regular file");
    }
    const auto tooLarge = [&] {
        throw EInOutError(EFBIG, Format("Cannot read \"%s\": larger than the limit of %zu bytes",
                                        Shown(name_).c_str(), maxBytes));
    };
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) tooLarge();
    std::string bytes;
    char buf[65536];
    for (;;) {
        // A file that grows while it is read stops at the limit all the same.
        const std::size_t room = maxBytes - bytes.size();
        const ssize_t n = ::read(fd.get(), buf, room < sizeof buf ? room + 1 : sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "Cannot read", name_);
        }
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) tooLarge();
    }
    TextEncoding found = TextEncoding::Utf8;
    const std::string text = DecodeText(bytes, found);
    encoding_ = found;
    return SplitLines(text);
}

void TextFile::WriteLines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    const std::string bytes = EncodeText(text, encoding_);

    const std::filesystem::path target = ReplaceTarget(name_);
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    // The new content goes to a fresh file beside the old one; the rename swaps them in one step.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fdNum = -1;
    for (int attempt = 0; fdNum < 0; ++attempt) {
        // One format instead of "." + std::string: g++ 12 at -O3 warns (-Wrestrict) on the inlined
        // insert at the front of a string.
        tmp = (dir / Format(".%s.%d.%u.tmp", target.filename().c_str(), static_cast<int>(::getpid()),
                            serial++))
                  .string();
        fdNum = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdNum < 0 && (errno != EEXIST || attempt >= 100)) Fail(errno, "Cannot save", name_);
    }
    Fd fd(fdNum);

    const auto fail = [&](int code) {
        ::unlink(tmp.c_str());
        Fail(code, "Cannot save", name_);
    };
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The replacement keeps the old file's permissions and, where allowed, its owner.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Not allowed for an ordinary user on another's file: the saver becomes the owner.
        }
        (void)::fchmod(fd.get(), old.st_mode & 07777);
    }
    if (!WriteAll(fd.get(), bytes)) fail(errno);
    if (::fsync(fd.get()) != 0) fail(errno);
    if (fd.Close() != 0) fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno);

    // Makes the rename itself durable; the data are safe already, so a failure here is not one.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

}  // namespace dkf
