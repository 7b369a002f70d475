#pragma once
// Traffic log for technicians: every byte written to and read from the line's port, one line per
// transfer, with a timestamp, the direction, hex and printable text.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Types.h"

namespace dkf {

class MeterLine;

class TraceLog {
public:
    // Opens (appends to) the file; throws Exception when it cannot be opened or is no regular
    // file (a FIFO would block the line, a device could swallow the log).
    explicit TraceLog(const std::string& path);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Hooks the log onto the reads and writes of the line's port, whichever it opens.
    void Attach(MeterLine& line);
    void Record(bool sent, const Byte* data, std::size_t count);
    // Closes the file; the first write error met on the way, or empty when every line arrived.
    std::string Finish();

    // One log line, without the timestamp: "> 80 FA 4E  |..N|".
    static std::string FormatTransfer(bool sent, const Byte* data, std::size_t count);

private:
    std::FILE* file_;
    int error_ = 0;  // errno of the first failed write
};

}  // namespace dkf
