// What an installation puts beside the programs, into a prefix with a blank in it, and its
// removal again: manual pages, bash completion and the fleet's systemd units.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Process.h"

namespace dkftest {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Install, PutsPagesCompletionAndUnitsIntoThePrefixAndRemovesThemAgain) {
    const fs::path build = DKF_BINARY_DIR;
    const fs::path prefix =
        fs::temp_directory_path() / ("dkf install " + std::to_string(getpid())) / "my prefix";
    fs::remove_all(prefix.parent_path());
    // The install writes its manifest into the build directory: one made by a person's own
    // install is put back afterwards.
    const fs::path manifest = build / "install_manifest.txt";
    const fs::path kept = build / ("install_manifest.txt.kept-" + std::to_string(getpid()));
    const bool hadManifest = fs::exists(manifest);
    if (hadManifest) fs::rename(manifest, kept);
    const auto install =
        dkftest::Run({DKF_CMAKE, "--install", build.string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.code, 0) << install.out << install.err;

    for (const char* file :
         {"bin/dkfstat-cli", "bin/dkfstat", "bin/dkf-sim", "share/man/man1/dkfstat.1",
          "share/man/man1/dkfstat-cli.1", "share/man/man1/dkf-sim.1",
          "share/bash-completion/completions/dkfstat-cli", "share/systemd/user/dkfstat-fleet.timer",
          "share/systemd/user/dkfstat-fleet.service"}) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    // The page is the help: every command has its section, options as the help gives them.
    const std::string page = Read(prefix / "share/man/man1/dkfstat-cli.1");
    EXPECT_EQ(page.rfind(".TH DKFSTAT-CLI 1", 0), 0u) << page.substr(0, 80);
    for (const char* part : {".SS month\n", ".SS fleet\n", "\\-\\-format", "\\-p, \\-\\-port"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // The unit runs the installed program, its path quoted for the blank, and quietly.
    const std::string unit = Read(prefix / "share/systemd/user/dkfstat-fleet.service");
    EXPECT_NE(unit.find("ExecStart=\"" + (prefix / "bin").string() + "/dkfstat-cli\" fleet "),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find(" --quiet\n"), std::string::npos) << unit;
    // The completion offers the commands and a command's formats.
    const auto completion = dkftest::Run(
        {"/bin/bash", "-c",
         "source \"$0\"; COMP_WORDS=(dkfstat-cli mo); COMP_CWORD=1; _dkfstat_cli; "
         "echo \"${COMPREPLY[*]}\"; COMP_WORDS=(dkfstat-cli day --format ''); COMP_CWORD=3; "
         "_dkfstat_cli; echo \"${COMPREPLY[*]}\"",
         (prefix / "share/bash-completion/completions/dkfstat-cli").string()});
    EXPECT_EQ(completion.out, "month\ntext csv json grid\n") << completion.err;

    const auto uninstall =
        dkftest::Run({DKF_CMAKE, "--build", build.string(), "--target", "uninstall"});
    EXPECT_EQ(uninstall.code, 0) << uninstall.out << uninstall.err;
    for (const auto& e : fs::recursive_directory_iterator(prefix)) {
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
    fs::remove_all(prefix.parent_path());
    fs::remove(manifest);
    if (hadManifest) fs::rename(kept, manifest);
}

}  // namespace
}  // namespace dkftest
