#pragma once
// The receive window of the meter line: the bytes of the attempt in progress as they arrive
// (the echo of the request, noise, the reply), where a whole reply is looked for; and a watch
// over every byte received for the modem's report that the carrier is gone.
#include <array>
#include <string>

#include "platform/Types.h"

namespace dkf {

// What a reply's eight characters after the address byte say.
enum class ReplyShape {
    Value,    // a number
    Time,     // hours ":" minutes
    Failure,  // neither: not a reply of the meter
};

// The eight characters after the address byte as a meter sends them: printable, and a number
// (`value` set) or a time. Noise that happens to hold the address byte is neither.
ReplyShape ClassifyReply(const std::string& text, Single& value);

// Position of the first whole reply of the meter at `address` among `filled` bytes, -1 when none.
Integer FindReplyIn(const Byte* bytes, Integer filled, Integer address);
// How many bytes of the reply of the meter at `address` are still missing in the `filled` bytes
// received: 0 when a whole reply is among them; otherwise at least 1, and the reply's length when
// its address byte has not come (the first byte equal to it is taken for where it begins).
Integer MissingReplyBytes(const Byte* bytes, Integer filled, Integer address, Integer replyLength);

class ReceiveWindow {
public:
    // Room for the echo of the longest request, noise and a whole reply.
    static constexpr Integer kSize = 64;

    Byte* data() { return bytes_.data(); }
    const Byte* data() const { return bytes_.data(); }
    Integer Filled() const { return filled_; }

    // Appends bytes that arrived. A full window gives up its oldest bytes: a whole reply among
    // them would have been taken already, so they are noise or the start of a reply cut short.
    void Append(const Byte* bytes, Integer count);
    // Position of the first whole reply of the meter at `address` (the plain address byte and
    // eight characters of a value or a time), -1 when none is complete.
    Integer FindReply(Integer address) const;
    // Bytes of the reply of length `replyLength` still to come (MissingReplyBytes).
    Integer Missing(Integer address, Integer replyLength) const {
        return MissingReplyBytes(bytes_.data(), filled_, address, replyLength);
    }
    // The eight characters of the reply found at `pos`.
    std::string ReplyText(Integer pos) const;
    // Removes everything up to the end of the reply found at `pos`.
    void DropThrough(Integer pos);
    // Forgets the bytes of the attempt, leaving their values in place.
    void Restart() { filled_ = 0; }
    // Forgets the bytes of the attempt and zeroes the window.
    void Clear();

    // Every byte received goes past this watch, the ones thrown away unread included: the modem
    // reports a dropped link with "NO CARRIER" wherever it stands among them.
    void Watch(const Byte* bytes, Integer count);
    bool CarrierLost() const { return carrierLost_; }
    void ResetCarrier() {
        carrierLost_ = false;
        matched_ = 0;
    }

private:
    std::array<Byte, kSize> bytes_{};
    Integer filled_ = 0;
    int matched_ = 0;  // characters of "NO CARRIER" matched so far
    bool carrierLost_ = false;
};

}  // namespace dkf
