/*
 * Checks ParseGuiOptions against two tables of argument lists, one that must parse with an empty
 * error and exact field values, and one where any non-empty error will do.
 */
#include <gtest/gtest.h>

#include "ui/GuiOptions.h"

namespace dkf::ui {
namespace {

TEST(GuiOptionsTest, ParsesOwnAndToolkitOptions) {
    struct Case {
        std::vector<std::string> args;
        bool help, demo;
        std::string pdf, trace;
        // The default lets a row leave out its last value; only the --fast row sets it.
        bool fast = false;
    };
    const Case cases[] = {
        {{}, false, false, "", ""},
        {{"--help"}, true, false, "", ""},
        {{"-h"}, true, false, "", ""},
        {{"--demo", "--pdf", "out.pdf"}, false, true, "out.pdf", ""},
        {{"--pdf=r.pdf", "--trace=t.log"}, false, false, "r.pdf", "t.log"},
        {{"--trace", "t.log", "--demo"}, false, true, "", "t.log"},
        // The toolkit's options and their values are not ours: let through, value and all.
        {{"-platform", "offscreen", "--demo"}, false, true, "", ""},
        {{"-style=Fusion", "-reverse", "--trace", "x"}, false, false, "", "x"},
        {{"--fast", "--demo"}, false, true, "", "", true},
    };
    for (const Case& c : cases) {
        const GuiOptions o = ParseGuiOptions(c.args);
        // All rows share these checks, so the trace tells which arguments failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.demo, c.demo);
        EXPECT_EQ(o.pdfFile, c.pdf);
        EXPECT_EQ(o.traceFile, c.trace);
        EXPECT_EQ(o.fast, c.fast);
    }
}

TEST(GuiOptionsTest, RejectsWhatItDoesNotUnderstand) {
    // Refused are an option at the end without its value, an empty value after the equals sign, an
    // unknown option, and a word that belongs to no option, such as x after --demo.
    const std::vector<std::string> bad[] = {{"--bogus"}, {"demo"},      {"--pdf"},      {"--pdf="},
                                            {"--trace"}, {"-platform"}, {"--demo", "x"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_NE(ParseGuiOptions(args).error, "");
    }
}

}  // namespace
}  // namespace dkf::ui
