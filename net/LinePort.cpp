#include "net/LinePort.h"

#include <algorithm>
#include <array>

namespace dkf {

namespace {

// A byte at 9600 baud 8N1 (the line's speed), in microseconds: ten bits.
constexpr std::int64_t kByteUs = 10 * 1000000 / 9600;
// Whole milliseconds that `bytes` take on the line.
std::int64_t LineMs(Integer bytes) {
    return (bytes * kByteUs + 999) / 1000;
}

}  // namespace

Integer LinePort::ReadWaiting(const LineSink& sink) {
    Integer total = 0;
    if (!LinkUp()) return total;
    std::array<Byte, 64> chunk{};
    for (Integer waiting = Waiting(); waiting > 0; waiting = Waiting()) {
        const Integer n = std::min<Integer>(waiting, static_cast<Integer>(chunk.size()));
        const Integer got = Read(chunk.data(), n);
        if (got <= 0) break;
        sink(chunk.data(), got);
        total += got;
    }
    return total;
}

bool LinePort::ReadReply(EventLoop& loop, const ReplyRead& r, const LineSink& sink) {
    if (policy_ == ReadPolicy::Settled) {
        // Let the rest of the reply arrive before reading it.
        loop.Sleep(static_cast<int>(r.settleMs));
        loop.ProcessMessages();
        ReadWaiting(sink);
        return false;
    }
    const std::int64_t start = loop.NowMs();
    std::int64_t last = start;
    // The same reply the settled read takes, only sooner. Until it is whole, the bytes still
    // missing tell how long to sleep before looking again, so that a reply costs a wake-up or two
    // rather than one per byte.
    for (bool firstLook = true;; firstLook = false) {
        if (ReadWaiting(sink) > 0) last = loop.NowMs();
        const Integer still = r.missing();
        if (still == 0) {
            loop.ProcessMessages();
            return firstLook;
        }
        const std::int64_t now = loop.NowMs();
        if (now - start >= r.settleMs || now - last >= r.gapMs) break;
        const std::int64_t due =
            std::min({LineMs(still), start + r.settleMs - now, last + r.gapMs - now});
        loop.Sleep(static_cast<int>(std::max<std::int64_t>(1, due)));
    }
    loop.ProcessMessages();
    return false;
}

}  // namespace dkf
