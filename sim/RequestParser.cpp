/*
 * Assembles request frames one byte at a time: partial_ carries the unfinished frame between calls
 * to feed(), which returns a Request only on the byte that completes one. The second byte fixes
 * the length, three bytes for a read and six for a record selection.
 */
#include "sim/RequestParser.h"

namespace dkfsim {

namespace {

bool isAddressByte(std::uint8_t b) {
    return b >= kFirstAddress + 127 && b <= kLastAddress + 127;
}

}  // namespace

std::optional<Request> RequestParser::feed(std::uint8_t byte) {
    if (partial_.empty()) {
        if (isAddressByte(byte)) partial_.push_back(static_cast<char>(byte));
        return std::nullopt;
    }
    if (partial_.size() == 1) {
        if (byte == kReadParameter || byte == kSelectRecord) {
            partial_.push_back(static_cast<char>(byte));
        } else {
            partial_.clear();
            if (isAddressByte(byte)) partial_.push_back(static_cast<char>(byte));
        }
        return std::nullopt;
    }
    const auto command = static_cast<std::uint8_t>(partial_[1]);
    const bool digitExpected = command == kSelectRecord;
    // An address byte abandons the frame and begins the next one with itself; a non-digit in a
    // record number merely drops the frame.
    if (isAddressByte(byte) || (digitExpected && (byte < '0' || byte > '9'))) {
        partial_.clear();
        if (isAddressByte(byte)) partial_.push_back(static_cast<char>(byte));
        return std::nullopt;
    }
    partial_.push_back(static_cast<char>(byte));
    if (partial_.size() < (digitExpected ? 6u : 3u)) return std::nullopt;

    Request r;
    // 0x80 is 128 and gives address 1; 0x9E is 158 and gives 31.
    r.address = static_cast<std::uint8_t>(partial_[0]) - 127;
    r.command = command;
    r.bytes = partial_;
    if (digitExpected) {
        r.code = kPointerCode;
        r.record = std::stoi(partial_.substr(2, 4));
    } else {
        r.code = static_cast<char>(byte);
    }
    partial_.clear();
    return r;
}

}  // namespace dkfsim
