// Meters on a pseudo-terminal, seen from the program's side of the line.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "RawLine.h"
#include "support/SimPty.h"

using dkftest::SimPty;

namespace {

// Two meters at addresses 1 and 3. Address 2 stays free, so a test can ask for a meter that is not
// there, and the different serial numbers tell whose reply arrived.
SimPty twoMeters(std::uint32_t serial1, std::uint32_t serial3) {
    SimPty::Options o;
    o.meters = {SimPty::defaultMeter(1), SimPty::defaultMeter(3)};
    o.meters[0].serial = serial1;
    o.meters[1].serial = serial3;
    return SimPty(o);
}

// Blanks, digits, ".", digits.
bool isFixedPoint(const std::string& s) {
    // The dot must lie after the first non-blank, so ".5" fails, and must not be last, so "5."
    // fails. The search from the first non-blank also refuses signs and blanks inside or after the
    // number. In "  12.50" the number starts at 2 and the dot is at 4.
    const auto first = s.find_first_not_of(' ');
    const auto dot = s.find('.');
    return first != std::string::npos && dot != std::string::npos && dot > first &&
           dot + 1 < s.size() && s.find_first_not_of("0123456789.", first) == std::string::npos &&
           s.find('.', dot + 1) == std::string::npos;
}

// Five digits of hours, ":", two digits of minutes below 60.
bool isHoursMinutes(const std::string& s) {
    // The size is tested first, which keeps the indexes 5 to 7 in range. "00012:59" passes;
    // "00012:60" fails on its tens of minutes.
    return s.size() == 8 && s[5] == ':' &&
           s.substr(0, 5).find_first_not_of("0123456789") == std::string::npos && s[6] >= '0' &&
           s[6] <= '5' && s[7] >= '0' && s[7] <= '9';
}

}  // namespace

// Asks for each code twice on one open line, with the echo off and then on. The echo is switched
// while the simulator runs, so the second pass also shows that the change takes effect without
// reopening.
TEST(SimLine, AnswersTheCatalogueWithAndWithoutEcho) {
    SimPty line;
    RawLine client(line.path());
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        line.sim().setEcho(echo);
        const std::string pointer = pointerRequest(1, 1831);
        // A pointer request is 6 bytes and a reply 9, so with echo 15 bytes are awaited. The reply
        // repeats the number, padded to eight characters. This comes before the codes below
        // because Q, q, T and t read the record it selects.
        EXPECT_EQ(client.ask(pointer, (echo ? 6 : 0) + 9),
                  (echo ? pointer : "") + replyFrame(1, "    1831"));
        for (char code : std::string("N7013 46QqTt")) {
            // The blank only separates the groups in the list and is not a code.
            if (code == ' ') continue;
            SCOPED_TRACE(std::string("code ") + code);
            const std::string request = parameterRequest(1, code);
            const std::string reply = client.ask(request, (echo ? 3 : 0) + 9);
            // This has to stop the test on a short reply: substr throws when its start lies beyond
            // the end of the string.
            ASSERT_EQ(reply.size(), (echo ? 3u : 0u) + 9u);
            EXPECT_EQ(reply.substr(0, echo ? 3 : 0), echo ? request : "");
            EXPECT_EQ(reply.substr(echo ? 3 : 0), replyFrame(1, *line.meter().text(code)));
        }
    }
    // The values behind the frames, checked apart from the meter's own formatting.
    EXPECT_EQ(line.meter().text('N'), "   12345");
    EXPECT_EQ(line.meter().text('7'), "      50");
    for (char code : std::string("0134Qq6")) {
        EXPECT_TRUE(isFixedPoint(*line.meter().text(code))) << code;
    }
    for (char code : std::string("Tt")) {
        EXPECT_TRUE(isHoursMinutes(*line.meter().text(code))) << code;
    }
}

// Each case moves the pointer over the line and then reads the four archive codes, comparing them
// with the record taken straight from the model by date. The last cases go from an empty record to
// filled ones, so a pointer that did not move would give the wrong texts.
TEST(SimLine, PointerSelectsTheRecordThatVolumeAndTimeRead) {
    SimPty line;  // clock 2024-03-15 10:20
    line.meter().setEmpty(3, 14, 23);
    RawLine client(line.path());
    struct Case {
        int month, day, hour;
        bool filled;
    } cases[] = {
        {3, 15, 7, true},     // the morning of the meter's day
        {3, 15, 9, true},     // ended at 10:00, the last whole hour
        {3, 15, 10, false},   // still running
        {12, 31, 23, false},  // later this year
        {3, 14, 23, false},   // forced empty
        {3, 14, 22, true},   {1, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.month << "-" << c.day << " " << c.hour);
        // For example, 14 March 23:00 is 2 * 744 + 13 * 24 + 23 = 1823.
        const int number = dkfsim::Meter::recordNumber(c.month, c.day, c.hour);
        // The reply is not checked here, but its 9 bytes must be read; otherwise they would be
        // taken for the answer to the next request.
        client.ask(pointerRequest(1, number), 9);
        const dkfsim::ArchiveRecord r = line.meter().record(c.month, c.day, c.hour);
        EXPECT_EQ(r.filled, c.filled);
        EXPECT_EQ(client.ask(parameterRequest(1, 'Q'), 9), replyFrame(1, r.directVolume));
        EXPECT_EQ(client.ask(parameterRequest(1, 'q'), 9), replyFrame(1, r.reverseVolume));
        EXPECT_EQ(client.ask(parameterRequest(1, 'T'), 9), replyFrame(1, r.directTime));
        EXPECT_EQ(client.ask(parameterRequest(1, 't'), 9), replyFrame(1, r.reverseTime));
        if (c.filled) {
            EXPECT_GT(r.direct, 0);
            EXPECT_GT(r.directMinutes, 0);
        } else {
            // An empty record is still answered, with zeros in the usual eight-character form and
            // not with silence.
            EXPECT_EQ(r.directVolume, "   0.000");
            EXPECT_EQ(r.directTime, "00000:00");
            EXPECT_EQ(r.reverseVolume, "   0.000");
        }
    }
}

// The broken pointer request keeps the first four of its six bytes and ends in "x4", so its length
// is right but one digit is not.
TEST(SimLine, OnlyTheAddressedMeterAnswersAndJunkIsSkipped) {
    SimPty line = twoMeters(111, 333);
    RawLine client(line.path());
    // Junk, a request for an absent address, a frame cut short by the next one, a pointer with
    // a non-digit: none of them may be answered; the last request must be.
    client.write(std::string("\x00\x41\xFA\x55", 4) + parameterRequest(2, 'N') + "\x80\xFA" +
                 pointerRequest(3, 12).substr(0, 4) + "x4" + parameterRequest(3, 'N'));
    // Replies come in order, so an answer to anything sent earlier would fill these 9 bytes first.
    EXPECT_EQ(client.read(9), replyFrame(3, "     333"));
    EXPECT_EQ(client.ask(parameterRequest(1, 'N'), 9), replyFrame(1, "     111"));

    const auto requests = line.sim().requests();
    // Only well-formed requests are logged: the one to address 2, and the two that were answered.
    // The cut frame and the pointer with the non-digit leave no entry.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].address, 2);
    // A request to an absent address is logged all the same, marked as unanswered.
    EXPECT_FALSE(requests[0].answered);
    EXPECT_EQ(requests[1].address, 3);
    EXPECT_EQ(requests[1].code, 'N');
    EXPECT_TRUE(requests[1].answered);
    EXPECT_EQ(requests[2].bytes, parameterRequest(1, 'N'));
    // The raw log keeps bytes that formed no request. The explicit length is needed because the
    // first byte is zero.
    EXPECT_EQ(line.sim().received().substr(0, 4), std::string("\x00\x41\xFA\x55", 4));
}

TEST(SimLine, MeterWithoutArchiveAnswersNoArchiveRequest) {
    SimPty::Options o;
    // The default options already hold one meter, so index 0 is valid here.
    o.meters[0].archive = false;
    SimPty line(o);
    RawLine client(line.path());
    // Unanswered requests first; the serial number's reply must be the only bytes back.
    client.write(pointerRequest(1, 0) + parameterRequest(1, 'Q') + parameterRequest(1, 'T') +
                 parameterRequest(1, 'N'));
    EXPECT_EQ(client.read(9), replyFrame(1, "   12345"));
}

// Silence is proved without waiting for a timeout: a request to meter 3 follows the one that must
// stay unanswered, and meter 3's reply has to be the first thing that arrives.
TEST(SimLine, FaultsSwitchedAtRunTime) {
    SimPty line = twoMeters(111, 333);
    RawLine client(line.path());
    dkfsim::Meter& meter = line.meter(1);
    const std::string marker = parameterRequest(3, 'N');
    const std::string markerReply = replyFrame(3, "     333");

    meter.setSilent('7', true);
    client.write(parameterRequest(1, '7') + marker);
    EXPECT_EQ(client.read(9), markerReply);
    // Only code 7 was silenced; the other codes still answer.
    EXPECT_EQ(client.ask(parameterRequest(1, 'N'), 9), replyFrame(1, "     111"));

    // Without a code the whole meter falls silent, while its neighbour on the line keeps
    // answering.
    meter.setSilent(true);
    client.write(parameterRequest(1, 'N') + marker);
    EXPECT_EQ(client.read(9), markerReply);
    meter.setSilent(false);

    meter.setMissing('1');
    EXPECT_EQ(client.ask(parameterRequest(1, '1'), 9), replyFrame(1, "   10E10"));
    meter.setTimeReply('4');
    EXPECT_EQ(client.ask(parameterRequest(1, '4'), 9), replyFrame(1, "01234:05"));
    // With no count the two texts keep taking turns, here over four reads; the count of 2 used for
    // T below ends after one pair.
    meter.setAlternating('Q', "1.5", "2.5");
    for (const char* want : {"     1.5", "     2.5", "     1.5", "     2.5"}) {
        EXPECT_EQ(client.ask(parameterRequest(1, 'Q'), 9), replyFrame(1, want));
    }
    meter.setAlternating('T', "00001:00", "00002:00", 2);  // then normal again
    EXPECT_EQ(client.ask(parameterRequest(1, 'T'), 9), replyFrame(1, "00001:00"));
    EXPECT_EQ(client.ask(parameterRequest(1, 'T'), 9), replyFrame(1, "00002:00"));
    EXPECT_EQ(client.ask(parameterRequest(1, 'T'), 9), replyFrame(1, *meter.text('T')));

    // Code 7 has been silent since the first step, so its answer below shows that this call lifts
    // that fault too.
    meter.clearFaults();
    EXPECT_EQ(client.ask(parameterRequest(1, '1'), 9), replyFrame(1, *meter.text('1')));
    EXPECT_EQ(client.ask(parameterRequest(1, '7'), 9), replyFrame(1, "      50"));

    // Echo, then garbage, then the reply, in one stream.
    line.sim().setEcho(true);
    line.sim().setGarbage("\xFF\x55");
    const std::string request = parameterRequest(1, 'N');
    // 3 bytes of echo, 2 of garbage and 9 of reply make 14.
    EXPECT_EQ(client.ask(request, 14), request + "\xFF\x55" + replyFrame(1, "     111"));
}

TEST(SimLine, ServesAgainAfterTheProgramReopensThePort) {
    SimPty line;
    for (int round = 0; round < 3; ++round) {
        // The client lives for one round only, so the port is closed before the next round opens
        // it.
        RawLine client(line.path());
        EXPECT_EQ(client.ask(parameterRequest(1, 'N'), 9), replyFrame(1, "   12345"));
    }
}

TEST(SimLine, ExclusiveModeEndsWhenTheProgramClosesThePort) {
    SimPty line;
    {
        RawLine client(line.path());
        // TIOCEXCL makes later opens of the terminal fail with EBUSY for ordinary users. The flag
        // belongs to the terminal and not to the descriptor, so it can outlast this client while
        // another descriptor holds the terminal open.
        ASSERT_EQ(::ioctl(client.fd(), TIOCEXCL), 0);
    }
    // The close is seen before the next request is served.
    RawLine client(line.path());
    // This exchange must come before the flag is read: its reply shows that the simulator has
    // already dealt with the earlier close.
    EXPECT_EQ(client.ask(parameterRequest(1, 'N'), 9), replyFrame(1, "   12345"));
    // Starts at neither 0 nor 1, so the result must have been written by the ioctl.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(client.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}
