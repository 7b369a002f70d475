// The dkf-sim program itself: the path it prints, serving, the link, a clean stop.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "RawLine.h"

namespace {

struct ToolRun {
    pid_t pid = -1;
    dkf::UniqueFd out;
};

std::string tool() {
    return DKF_SIM_TOOL;
}

ToolRun start(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    args.insert(args.begin(), tool());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return ToolRun{pid, dkf::UniqueFd(fds[0])};
}

std::string readAll(int fd, char until = 0) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        got.push_back(c);
        if (until && c == until) break;
    }
    return got;
}

int exitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(DkfSimTool, ServesItsLineUntilTerminated) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("dkf-sim-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "line").string();

    ToolRun run = start({"--address", "4", "--serial", "4711", "--echo", "--link", link});
    std::string path = readAll(run.out.Get(), '\n');
    ASSERT_FALSE(path.empty());
    path.pop_back();
    EXPECT_TRUE(path.starts_with("/dev/pts/")) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

    RawLine client(link);
    const std::string request = parameterRequest(4, 'N');
    EXPECT_EQ(client.ask(request, 12), request + replyFrame(4, "    4711"));

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(exitStatus(run.pid), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(dir);
}

TEST(DkfSimTool, HelpAndBadOptions) {
    ToolRun help = start({"--help"});
    const std::string text = readAll(help.out.Get());
    EXPECT_EQ(exitStatus(help.pid), 0);
    for (const char* option : {"--address", "--now", "--echo", "--modem", "--busy", "--device",
                               "--link", "--empty", "--time-reply"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    ToolRun bad = start({"--address", "40"});
    EXPECT_EQ(readAll(bad.out.Get()), "");
    EXPECT_EQ(exitStatus(bad.pid), 2);
}
