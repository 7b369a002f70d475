// The program run for an alarm: handed its input, its exit status told, one that does not read
// its input harmless, one that hangs stopped with its children, one that does not exist named.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cli/AlarmCommand.h"
#include "support/TempDir.h"

namespace {

void Script(const std::string& path, const std::string& body) {
    dkf::test::WriteBytes(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(AlarmCommand, TellsHowTheProgramEnded) {
    dkf::test::TempWorkDir dir;
    const std::string got = dir.Path() + "/got";
    Script(dir.Path() + "/ok", "cat > '" + got + "'\n");
    Script(dir.Path() + "/fails", "exit 3\n");
    Script(dir.Path() + "/deaf", "exit 0\n");
    // The sleep is the script's child: it goes with it.
    Script(dir.Path() + "/hangs", "sleep 30\n");
    const std::string input = "{\"rule\": \"reset\", \"name\": \"$(rm -rf ~); `x`\"}\n";
    struct Case {
        std::string program;
        std::string why;
    };
    const Case cases[] = {
        {dir.Path() + "/ok", ""},
        {dir.Path() + "/fails", "exit status 3"},
        {dir.Path() + "/deaf", ""},
        {dir.Path() + "/hangs", "stopped after 0.2 s"},
        {dir.Path() + "/missing", "cannot start " + dir.Path() + "/missing: "},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string why = dkf::RunAlarmCommand(c.program, input, 0.2);
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.program;
        EXPECT_EQ(why.empty(), c.why.empty()) << c.program << ": " << why;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.program;
    }
    // The input arrives as it was, never read by a shell.
    EXPECT_EQ(dkf::test::ReadBytes(got), input);
}

}  // namespace
