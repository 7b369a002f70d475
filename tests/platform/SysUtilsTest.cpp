/*
 * Pins down the text and number conversions: TryStrToFloat reports bad input through its result,
 * StrToInt and StrToFloat raise EConvertError with a fixed text, and Format pads and rounds as
 * printf does.
 */
#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace dkf {
namespace {

TEST(SysUtils, FloatConversionAcceptsBlanksAndExponentOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Blanks around a number are accepted, but the whole text must be used up: "1.2.3" fails
    // although "1.2" would parse.
    const Case cases[] = {
        {" 512.250", true, 512.25}, {"10E10", true, 1e11},  {"  1.5e-3 ", true, 0.0015},
        {"-3", true, -3},           {"01234:05", false, 0}, {"", false, 0},
        {"1,5", false, 0},          {"1.2.3", false, 0},    {"e5", false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(SysUtils, ConversionErrorsCarryTheRuntimeTexts) {
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "''abc'' is not a valid integer value");
    }
    try {
        StrToFloat("0:0x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0:0x' is not a valid floating point value");
    }
    EXPECT_EQ(StrToInt(" 00123 "), 123);
}

TEST(SysUtils, FormatFollowsPrintf) {
    // 21 * 0.02 is 0.42: precision 1 makes it "0.4", and width 4 adds one blank in front.
    EXPECT_EQ(Format("%*.*f", 4, 1, 21 * 0.02), " 0.4");
    EXPECT_EQ(Format("%*.*f", 8, 3, 5.178), "   5.178");
    EXPECT_EQ(Format("%.2u", 7u), "07");
    EXPECT_EQ(Format("%8d", 24), "      24");
}

}  // namespace
}  // namespace dkf
