#pragma once
// Runs programs for the command-line tests: a finished run's output and exit code, and a
// background program (the simulator) stopped with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dkftest {

struct RunResult {
    int code = -1;
    std::string out, err;
};

inline std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// The reader of standard output gone before the program writes (`| head -1`).
inline const std::string kStdoutReaderGone = "|gone";

// stdoutPath: the file standard output goes to instead of the result (a device such as
// /dev/full), or kStdoutReaderGone. timeoutMs: a run still going then is killed, and its code is
// 128 + SIGKILL. during: runs on a thread of its own while the program runs, given its pid.
inline RunResult Run(std::vector<std::string> args, const std::string& cwd = "",
                     const std::string& stdoutPath = "", int timeoutMs = -1,
                     const std::function<void(pid_t)>& during = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (stdoutPath == kStdoutReaderGone) {
            int gone[2];
            if (pipe(gone) != 0 || dup2(gone[1], 1) < 0) _exit(127);
            close(gone[0]);
            close(gone[1]);
        } else if (!stdoutPath.empty()) {
            const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
            close(fd);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // Descriptors the test runner left open are not the program's: it starts with the
        // three standard ones, as from a shell.
        close_range(3, ~0u, 0);
        auto argv = Argv(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::thread watcher;
    if (during) watcher = std::thread([&during, pid] { during(pid); });
    RunResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    while (open > 0) {
        int wait = -1;
        if (timeoutMs >= 0 && !killed) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            wait = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
        }
        const int ready = poll(fds, 2, wait);
        if (ready < 0) break;
        if (ready == 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // The program is reaped only after: its pid stays its own while `during` may signal it.
    if (watcher.joinable()) watcher.join();
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A program in the background that prints one line when it is ready.
class Background {
public:
    explicit Background(std::vector<std::string> args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            auto argv = Argv(args);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
        close(out[0]);
    }
    ~Background() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    const std::string& FirstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

}  // namespace dkftest
