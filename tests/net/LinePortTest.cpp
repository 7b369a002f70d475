// The line port's reading of a reply, on a port that hands over scripted bytes at scripted times
// on a clock that moves only while the reader sleeps; and the completeness test it reads by.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meter/LineFixture.h"
#include "meter/ReceiveWindow.h"
#include "meter/Requests.h"
#include "net/LinePort.h"

namespace dkf {
namespace {

// The meter at address 1: its address byte, and a whole reply.
const std::string kAt(1, '\x01');
const std::string kReply = kAt + "12345.00";

TEST(MissingReplyBytes, CountsWhatIsStillToComeOfTheReply) {
    const struct {
        std::string got;
        Integer missing;
    } cases[] = {
        {"", 9},
        {"\x05\x06", 9},  // noise, no address byte yet
        {"\x01", 8},      // the address byte alone
        {kAt + "1234", 4},
        {kAt + "12345.0", 1},
        {kReply, 0},                                  // whole
        {"\x81\xFA\x4E" + kReply, 0},                 // behind the echo of a request
        {kReply + "\x01\x01", 0},                     // whole, more behind it
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09", 1},  // no reply's characters: never 0
        {kAt + "12:30   ", 0},                        // a time is whole too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.got));
        const auto* bytes = reinterpret_cast<const Byte*>(c.got.data());
        EXPECT_EQ(MissingReplyBytes(bytes, static_cast<Integer>(c.got.size()), 1, kReplyLength),
                  c.missing);
        ReceiveWindow w;
        w.Append(bytes, static_cast<Integer>(c.got.size()));
        EXPECT_EQ(w.Missing(1, kReplyLength) == 0, w.FindReply(1) >= 0);
    }
}

// Bytes that become readable at given times of the pump's clock.
class ScriptedPort final : public LinePort {
public:
    ScriptedPort(EventLoop& loop, std::vector<std::pair<std::int64_t, std::string>> script)
        : loop_(loop), script_(std::move(script)) {}
    std::string Name() const override { return "script"; }
    void Open(const std::string&) override {}
    void Close() override {}
    bool LinkUp() const override { return true; }
    void Write(const Byte*, Integer) override {}
    Integer Waiting() override {
        while (!script_.empty() && script_.front().first <= loop_.NowMs()) {
            ready_ += script_.front().second;
            script_.erase(script_.begin());
        }
        return static_cast<Integer>(ready_.size());
    }
    Integer Read(Byte* into, Integer count) override {
        const auto n = std::min<std::size_t>(ready_.size(), static_cast<std::size_t>(count));
        std::copy_n(ready_.begin(), n, into);
        ready_.erase(0, n);
        return static_cast<Integer>(n);
    }
    void Drop() override { ready_.clear(); }
    void SetControlLines(bool, bool) override {}
    void SetTraceHook(LineTraceHook) override {}

private:
    EventLoop& loop_;
    std::vector<std::pair<std::int64_t, std::string>> script_;
    std::string ready_;
};

TEST(LinePortReading, SettledWaitsItsPauseAsItComesTakesTheWholeReply) {
    const struct {
        const char* what;
        ReadPolicy policy;
        std::vector<std::pair<std::int64_t, std::string>> script;
        bool wholeAtFirstLook;
        std::int64_t tookMs;  // on the pump's clock
        Integer missingAfter;
    } cases[] = {
        {"settled", ReadPolicy::Settled, {{0, kReply}}, false, 100, 0},
        {"settled, the rest late",
         ReadPolicy::Settled,
         {{0, kAt + "12"}, {150, "345.00"}},
         false,
         100,
         6},
        {"at once", ReadPolicy::AsItComes, {{0, kReply}}, true, 0, 0},
        {"in two parts", ReadPolicy::AsItComes, {{0, kAt + "123"}, {5, "45.00"}}, false, 6, 0},
        {"cut: the gap passes",
         ReadPolicy::AsItComes,
         {{0, kAt + "123"}, {500, "45.00"}},
         false,
         50,
         5},
        {"trickling: the settle ends it",
         ReadPolicy::AsItComes,
         {{0, "\x01"}, {40, "1"}, {80, "2"}, {120, "3"}},
         false,
         100,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessEventLoop loop(std::make_shared<dkftest::StepClock>(), false);
        ScriptedPort port(loop, c.script);
        port.SetReadPolicy(c.policy);
        ReceiveWindow w;
        ReplyRead r;
        r.missing = [&] { return w.Missing(1, kReplyLength); };
        r.gapMs = 50;
        r.settleMs = 100;
        const std::int64_t start = loop.NowMs();
        const bool whole =
            port.ReadReply(loop, r, [&](const Byte* b, Integer n) { w.Append(b, n); });
        EXPECT_EQ(whole, c.wholeAtFirstLook);
        EXPECT_EQ(loop.NowMs() - start, c.tookMs);
        EXPECT_EQ(w.Missing(1, kReplyLength), c.missingAfter);
    }
}

}  // namespace
}  // namespace dkf
