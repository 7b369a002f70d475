/*
 * Decides which received bytes make up a meter's reply. A candidate begins at a byte equal to the
 * address and counts only if the characters after it read as a number or a time. The window keeps
 * its bytes packed from index 0, while the carrier watch has its own state, which appending,
 * dropping and clearing leave alone.
 */
#include "meter/ReceiveWindow.h"

#include <algorithm>
#include <cstring>

#include "meter/Requests.h"

namespace dkf {

ReplyShape ClassifyReply(const std::string& text, Single& value) {
    // Must precede the conversion: ReplyToSingle cuts at the first NUL, so "12" and six NULs would
    // pass as 12.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return ReplyShape::Failure;
    }
    if (ReplyToSingle(text, value)) return ReplyShape::Value;
    if (std::count(text.begin(), text.end(), ':') != 1) return ReplyShape::Failure;
    const bool time = std::all_of(text.begin(), text.end(), [](char c) {
        return c == ':' || c == ' ' || (c >= '0' && c <= '9');
    });
    return time ? ReplyShape::Time : ReplyShape::Failure;
}

Integer FindReplyIn(const Byte* bytes, Integer filled, Integer address) {
    for (Integer pos = 0; pos + kReplyLength <= filled; ++pos) {
        if (bytes[pos] != static_cast<Byte>(address)) continue;
        Single ignored = 0;
        const std::string text(bytes + pos + 1, bytes + pos + kReplyLength);
        if (ClassifyReply(text, ignored) != ReplyShape::Failure) return pos;
    }
    return -1;
}

Integer MissingReplyBytes(const Byte* bytes, Integer filled, Integer address, Integer replyLength) {
    filled = std::max<Integer>(0, filled);
    if (FindReplyIn(bytes, filled, address) >= 0) return 0;
    const Byte* end = bytes + filled;
    const Byte* at = std::find(bytes, end, static_cast<Byte>(address));
    if (at == end) return std::max<Integer>(1, replyLength);
    // With a length of 9, 12 bytes filled and the address byte at index 7, 5 bytes are there and 4
    // missing. The floor of 1 keeps 0 for a whole reply found, even when noise has filled the
    // length.
    return std::max<Integer>(1, replyLength - static_cast<Integer>(end - at));
}

void ReceiveWindow::Append(const Byte* bytes, Integer count) {
    if (count <= 0) return;
    // More than the window holds: only the newest bytes stay.
    if (count > kSize) {
        bytes += count - kSize;
        count = kSize;
    }
    // With 60 bytes held and 10 arriving, the oldest 6 go and the window ends at 64.
    const Integer drop = std::min(filled_, std::max<Integer>(0, filled_ + count - kSize));
    if (drop > 0) {
        std::copy(bytes_.begin() + drop, bytes_.begin() + filled_, bytes_.begin());
        filled_ -= drop;
    }
    std::copy(bytes, bytes + count, bytes_.begin() + filled_);
    filled_ += count;
}

Integer ReceiveWindow::FindReply(Integer address) const {
    return FindReplyIn(bytes_.data(), filled_, address);
}

// The position must come from FindReply; it is not checked here.
std::string ReceiveWindow::ReplyText(Integer pos) const {
    const auto at = bytes_.begin() + pos + 1;
    return std::string(at, at + (kReplyLength - 1));
}

void ReceiveWindow::DropThrough(Integer pos) {
    const Integer past = std::min(filled_, pos + kReplyLength);
    std::copy(bytes_.begin() + past, bytes_.begin() + filled_, bytes_.begin());
    filled_ -= past;
}

void ReceiveWindow::Clear() {
    bytes_.fill(0);
    filled_ = 0;
}

void ReceiveWindow::Watch(const Byte* bytes, Integer count) {
    static constexpr char kNoCarrier[] = "NO CARRIER";
    static constexpr int kLength = sizeof kNoCarrier - 1;
    // The match count outlives the call, so "NO CAR" and "RIER" in separate reads still match.
    // Once set, the flag stays until ResetCarrier.
    for (Integer i = 0; i < count && !carrierLost_; ++i) {
        const char c = static_cast<char>(bytes[i]);
        // No proper prefix of the text recurs inside it: a mismatch starts again at its first
        // character.
        if (c == kNoCarrier[matched_]) {
            if (++matched_ == kLength) carrierLost_ = true;
        } else {
            matched_ = c == kNoCarrier[0] ? 1 : 0;
        }
    }
}

}  // namespace dkf
