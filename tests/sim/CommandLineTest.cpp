/*
 * Checks how argument lists become settings, and how those settings reach a simulator. The parser
 * returns either the settings or an error text; parsed() unwraps the first kind for the accepting
 * tests, while the rejecting test looks only at which kind came back. The long test goes one step
 * further and applies its result to a fresh Simulator, so an option that is parsed but not passed
 * on would show there.
 */
#include <gtest/gtest.h>

#include "sim/CommandLine.h"
#include "sim/Simulator.h"

using dkfsim::CommandLine;
using dkfsim::parseCommandLine;

namespace {

// Returns the settings, or reports the parser's error as a test failure. ADD_FAILURE does not stop
// the test, so a default CommandLine is returned and the caller's checks still run.
CommandLine parsed(std::vector<std::string> args) {
    auto r = parseCommandLine(args);
    if (auto* error = std::get_if<std::string>(&r)) ADD_FAILURE() << *error;
    return std::get_if<CommandLine>(&r) ? std::get<CommandLine>(r) : CommandLine{};
}

}  // namespace

TEST(SimCommandLine, MetersAndBehaviours) {
    // Values come both as a separate argument and after "=". A repeated --address adds to the
    // list: "1,5" and then 31 give three meters in that order.
    const CommandLine o = parsed({"--address",
                                  "1,5",
                                  "--address=31",
                                  "--serial",
                                  "700,800",
                                  "--diameter",
                                  "80",
                                  "--no-archive",
                                  "--seed",
                                  "9",
                                  "--now",
                                  "2024-02-29 23:59",
                                  "--empty",
                                  "03-11 23",
                                  "--echo",
                                  "--delay",
                                  "30",
                                  "--paced",
                                  "--garbage=FF00",
                                  "--split",
                                  "--missing",
                                  "1@",
                                  "--modem",
                                  "--busy",
                                  "+79001112233",
                                  "--guard",
                                  "50"});
    ASSERT_EQ(o.meters.size(), 3u);
    EXPECT_EQ(o.meters[0].address, 1);
    EXPECT_EQ(o.meters[2].address, 31);
    EXPECT_EQ(o.meters[0].serial, 700u);
    EXPECT_EQ(o.meters[1].serial, 800u);
    // Two serial numbers are given for three meters; the last one is counted on, so the third gets
    // 800 + 1 = 801.
    EXPECT_EQ(o.meters[2].serial, 801u);
    EXPECT_EQ(o.meters[2].diameter, 80);
    EXPECT_FALSE(o.meters[1].archive);
    // One --seed serves all the meters, yet each derives its own, so that their histories differ.
    EXPECT_NE(o.meters[0].seed, o.meters[1].seed);
    EXPECT_EQ(o.meters[1].now, (dkfsim::CivilTime{2024, 2, 29, 23, 59}));
    // The hour is kept as a record number: 11 March 23:00 is 2 * 744 + 10 * 24 + 23 = 1751.
    EXPECT_EQ(o.emptyRecords, std::vector<int>{dkfsim::Meter::recordNumber(3, 11, 23)});
    EXPECT_TRUE(o.echo);
    EXPECT_EQ(o.delayMs, 30);
    EXPECT_TRUE(o.paced);
    // The length is given because the second byte is zero and would end a plain C string.
    EXPECT_EQ(o.garbage, std::string("\xFF\x00", 2));
    // --split had no value here, as another option follows it, so this is its default.
    EXPECT_EQ(o.splitParts, 3);
    EXPECT_EQ(o.missingCodes, std::string("1") + dkfsim::kPointerCode);
    EXPECT_TRUE(o.modem);
    EXPECT_EQ(o.guardMs, 50);
    ASSERT_EQ(o.dialResults.size(), 1u);
    EXPECT_EQ(o.dialResults[0].second, dkfsim::DialResult::Busy);

    dkfsim::Simulator sim;
    dkfsim::applyCommandLine(o, sim);
    EXPECT_EQ(sim.addresses(), (std::vector<int>{1, 5, 31}));
    EXPECT_FALSE(sim.meter(5).record(3, 11, 23).filled);
    EXPECT_EQ(sim.meter(1).text('N'), "     700");
}

TEST(SimCommandLine, DefaultsToOneMeterOnTheHostClock) {
    const CommandLine o = parsed({});
    ASSERT_EQ(o.meters.size(), 1u);
    EXPECT_EQ(o.meters[0].address, 1);
    // An unset time stays distinct from any real one.
    EXPECT_EQ(o.meters[0].now, std::nullopt);
    EXPECT_TRUE(o.meters[0].archive);
    EXPECT_FALSE(o.modem);
}

TEST(SimCommandLine, RejectsBadArguments) {
    // Address 32 is just past the highest accepted above, 31; the second list repeats an address;
    // 30 February does not exist; --delay lacks its value; "F" is half a hex byte.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--address", "32"},
             {"--address", "1", "--address", "1"},
             {"--now", "2024-02-30 10:00"},
             {"--delay"},
             {"--missing", "Z"},
             {"--garbage=F"},
             {"--dial-default", "maybe"},
             {"--silent", "4"},
             {"--frobnicate"},
         }) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parseCommandLine(args))) << args[0];
    }
}
