// Formats of the readings: precision from the last accepted volume, the volume cells, hours and
// minutes of an interval, and the split of an operating-time reply.
#include <gtest/gtest.h>

#include "archive/Readings.h"
#include "archive/Readout.h"
#include "meter/Requests.h"

namespace dkf {
namespace {

// Checks the conversions between meter replies, numbers and table texts, each as a plain function
// call without a window or a meter. The precision taken from the last accepted volume is what the
// volume cells are formatted with; the other tests cover times, reply parsing and the report's
// period text.
TEST(ReadingFormats, PrecisionFromTheLastAcceptedVolume) {
    // Exact powers of ten belong to the lower step: 100 gives 6 decimals, 100.5 gives 5. Volumes
    // up to 10, negative ones included, give 7.
    const std::pair<Single, Integer> cases[] = {
        {0.0f, 7},   {5.0f, 7},     {10.0f, 7},     {10.5f, 6},     {100.0f, 6},
        {100.5f, 5}, {12340.5f, 3}, {99999.99f, 3}, {100000.0f, 3}, {100001.0f, 2},
        {9.9e7f, 0}, {1.5e8f, -1},  {-500.0f, 7},
    };
    for (auto [volume, p] : cases) EXPECT_EQ(VolumePrecision(volume), p) << volume;
}

TEST(ReadingFormats, VolumeCells) {
    const Single reading = 12345.678f;
    const Single last = 12340.5f;
    const long double diff = static_cast<long double>(reading) - last;
    EXPECT_EQ(FormatVolume(reading, 3), "12345.678");
    EXPECT_EQ(FormatVolume(diff, 3), "   5.178");
    // Eight is a minimum width: nine characters are not cut.
    EXPECT_EQ(FormatVolume(5.5f, 7), "5.5000000");
    EXPECT_EQ(FormatVolume(0, 3), "   0.000");
    EXPECT_EQ(FormatVolume(-2.25f, 2), "   -2.25");
    // A precision below zero falls back to the runtime's default.
    EXPECT_EQ(FormatVolume(123456789.0L, -1), "123456789.00");
}

TEST(ReadingFormats, HoursAndTwoDigitMinutes) {
    // The sign needs separate care, since -5 / 60 is 0 and would lose it.
    const std::pair<Integer, const char*> cases[] = {
        {0, "0.00"},    {7, "0.07"},   {60, "1.00"},   {75, "1.15"},     {599, "9.59"},
        {600, "10.00"}, {-5, "-0.05"}, {-75, "-1.15"}, {-600, "-10.00"}, {44640, "744.00"},
    };
    for (auto [minutes, text] : cases) EXPECT_EQ(FormatHoursMinutes(minutes), text) << minutes;
}

TEST(ReadingFormats, TimeReplySplitsAtTheFirstColon) {
    struct Case {
        const char* reply;
        const char* hours;
        const char* minutes;
    };
    // Minutes are at most two characters after the colon; without a colon the hours stay empty and
    // the reply's first two characters are taken.
    const Case cases[] = {
        {"00123:07", "00123", "07"}, {"0:0", "0", "0"},      {" 1234:5 ", " 1234", "5 "},
        {"12:34:56", "12", "34"},    {"12345.67", "", "12"}, {":", "", ""},
    };
    for (const Case& c : cases) {
        std::string h, m;
        SplitTimeReply(c.reply, h, m);
        EXPECT_EQ(h, c.hours) << c.reply;
        EXPECT_EQ(m, c.minutes) << c.reply;
    }
}

TEST(ReadingFormats, ReplyNumbersInSinglePrecision) {
    Single v = -1;
    EXPECT_TRUE(ReplyToSingle(" 512.250", v));
    EXPECT_EQ(v, 512.25f);
    // The explicit length keeps the three trailing zero bytes in the string.
    EXPECT_TRUE(ReplyToSingle(std::string("12.5\0\0\0", 7), v));
    EXPECT_EQ(v, 12.5f);
    EXPECT_TRUE(ReplyToSingle("10E10", v));
    EXPECT_EQ(v, 1.0E11f);
    // 1E39 is a valid number but exceeds the Single range.
    for (const char* bad : {"01234:05", "", "1E39", "abc"}) EXPECT_FALSE(ReplyToSingle(bad, v));
}

TEST(ReadingFormats, ReportPeriodTexts) {
    // The record's hour is shown by its last minute, 59; text of another shape passes unchanged.
    EXPECT_EQ(ReportPeriodText("07:15-03"), "07:59 15-03");
    EXPECT_EQ(ReportPeriodText("DKF с архивом"), "DKF с архивом");
}

}  // namespace
}  // namespace dkf
