#pragma once
// Line-oriented text files: read every line with its encoding found, write them back in that
// encoding with CR LF line ends, replacing the old file in one step.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/TextEncoding.h"

namespace dkf {

// A file that cannot be read or written; ErrorCode is the system's errno.
class EInOutError : public Exception {
public:
    EInOutError(int code, const std::string& message) : Exception(message), code_(code) {}
    int ErrorCode() const { return code_; }

private:
    int code_;
};

class TextFile {
public:
    TextFile() = default;
    explicit TextFile(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    // Utf8 until a read finds otherwise: a file that does not exist yet is written as UTF-8.
    TextEncoding Encoding() const { return encoding_; }
    void SetEncoding(TextEncoding e) { encoding_ = e; }

    // Every line up to the end of the file, without its line end (CR LF or LF); a last line
    // without a line break counts like the others. Remembers the encoding found. Only a regular
    // file of at most maxBytes is read: anything else raises an error naming the file.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    std::vector<std::string> ReadLines(std::size_t maxBytes = kMaxBytes);

    // Writes each line followed by CR LF in Encoding(). The old file is replaced only once the
    // new one is completely on disk; on failure it stays as it was.
    void WriteLines(const std::vector<std::string>& lines) const;

private:
    std::string name_;
    TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace dkf
