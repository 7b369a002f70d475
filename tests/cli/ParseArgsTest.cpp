// The command line's arguments read without running anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Cli.h"

namespace dkf {
namespace {

TEST(ParseCliArgs, LinkIsNoneModemOrPlusSevenAndTenDigits) {
    struct Case {
        std::string link;
        bool accepted;
    };
    const Case cases[] = {
        {"none", true},           {"modem", true},          {"+79001234567", true},
        {"+7", false},            {"+7900123456", false},   {"+790012345678", false},
        {"79001234567", false},   {"+7900123456a", false},  {"+79001234567 x", false},
        {"+7900123456\r", false}, {"", false},              {"None", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const CliParse r = ParseCliArgs({"identify", "--port", "ttyS0", "--link", c.link});
        EXPECT_EQ(r.error.empty(), c.accepted) << r.error;
        if (c.accepted) {
            EXPECT_EQ(r.options.link, c.link);
        }
    }
}

TEST(ParseCliArgs, FileNamesMustNotBeEmptyAndPdfExcludesPrinter) {
    const std::vector<std::vector<std::string>> bad = {
        {"report", "--port", "ttyS0", "--pdf", ""},
        {"identify", "--port", "ttyS0", "--trace", ""},
        {"report", "--port", "ttyS0", "--pdf", "r.pdf", "--printer"},
    };
    for (const auto& args : bad) EXPECT_FALSE(ParseCliArgs(args).error.empty()) << args[3];

    const CliParse ok = ParseCliArgs({"report", "--port", "ttyS0", "--pdf", "r.pdf"});
    ASSERT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_EQ(ok.options.pdf, "r.pdf");
    EXPECT_FALSE(ok.options.printer);
}

}  // namespace
}  // namespace dkf
