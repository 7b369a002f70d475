/*
 * Runs a private cupsd from a directory under /tmp and turns every job printed to its queues into
 * files there. The constructor lays out the directory, writes the configuration and a shell
 * backend, points this process's environment at the socket and then spawns the daemon; the
 * failures it detects are left as text in failure_, which callers check before adding queues. A
 * queue's device URI carries the path its jobs are copied to, and that path is the link between
 * addQueue, the backend script and the polling in waitForJob. Counting jobs goes to the server
 * itself instead of the files. The destructor ends the daemon before it deletes the directory the
 * daemon works in.
 */
#include "CupsServer.h"

#include <cups/cups.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

// Handed to both spawn calls, so lpadmin and cupsd inherit the variables the constructor sets.
extern char** environ;

namespace dkftest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
constexpr const char* kCupsLib = "/usr/lib/cups";

// Tries a real connection, because a socket file can exist before anything listens on it. The
// address is zeroed and at most size - 1 bytes are copied, which keeps the path terminated; a path
// such as /tmp/dkf-cups-XXXXXX/run/cups.sock has 34 characters and fits.
bool Connectable(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Runs a program with arguments (no shell) and returns its exit status.
int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a full path. A program
    // that cannot be started or is ended by a signal gives -1, which no exit status can equal.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

}  // namespace

CupsServer::CupsServer() {
    // Leaves before dir_ and pid_ are set, so the destructor has nothing to undo.
    if (access(kCupsd, X_OK) != 0 || access(kLpadmin, X_OK) != 0) {
        failure_ = "cupsd or lpadmin is not installed (Debian: cups-daemon, cups-client)";
        return;
    }
    // mkdtemp writes the final name over the X characters, hence a writable array instead of a
    // literal.
    char tmpl[] = "/tmp/dkf-cups-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        failure_ = "no temporary directory";
        return;
    }
    // Stored at once so that the destructor removes the directory even when a later step reports a
    // failure.
    dir_ = tmpl;
    const fs::path d(dir_);
    for (const char* sub : {"conf", "spool", "cache", "state", "log", "run", "home", "out",
                            "client", "serverbin/backend"})
        fs::create_directories(d / sub);
    home_ = (d / "home").string();
    socket_ = (d / "run" / "cups.sock").string();
    // Backends and filters start through the installed helpers; only the backend is ours.
    fs::create_directory_symlink(fs::path(kCupsLib) / "daemon", d / "serverbin" / "daemon");
    fs::create_directory_symlink(fs::path(kCupsLib) / "filter", d / "serverbin" / "filter");

    // The Unix socket is the sole listener, so no network port is taken. Authentication is off and
    // the policy leaves operations open, which lets lpadmin add queues without asking for a
    // password.
    Write(d / "conf" / "cupsd.conf",
          "Listen " + socket_ +
              "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    Write(d / "conf" / "cups-files.conf",
          "ServerRoot " + (d / "conf").string() + "\nServerBin " + (d / "serverbin").string() +
              "\nRequestRoot " + (d / "spool").string() + "\nCacheDir " + (d / "cache").string() +
              "\nStateDir " + (d / "state").string() + "\nTempDir " + (d / "spool").string() +
              "\nErrorLog " + (d / "log" / "error_log").string() + "\nAccessLog " +
              (d / "log" / "access_log").string() + "\nPageLog " +
              (d / "log" / "page_log").string() + "\n");
    // Copies each job to "<uri path>.<job id>.pdf", its title (written first) to
    // "<uri path>.<job id>.title"; mode 0700 so that it runs as root and can
    // write into the temporary directory.
    const fs::path backend = d / "serverbin" / "backend" / "capture";
    // CUPS runs a backend without arguments to list devices, and otherwise passes the job id as
    // $1, the title as $3 and, if there is one, the file as $6; without it the data comes on
    // standard input. The data goes to a .part file that is renamed when complete, so waitForJob
    // cannot pick up a half-written PDF. Job 7 of beta ends as beta.7.title and beta.7.pdf.
    Write(backend,
          "#!/bin/sh\n"
          "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Job capture\"'; exit 0; }\n"
          "out=\"${DEVICE_URI#capture:}\"\n"
          "printf '%s' \"$3\" > \"$out.$1.title\"\n"
          "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.$1.part\"; else cat > \"$out.$1.part\"; fi\n"
          "mv \"$out.$1.part\" \"$out.$1.pdf\"\n");
    chmod(backend.c_str(), 0700);

    // Set before the spawn below and before any client call, and for the whole process. PRINTER
    // and LPDEST are removed because libcups prefers them to the default saved in the user's
    // lpoptions.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    setenv("CUPS_SERVERROOT", (d / "client").string().c_str(), 1);
    unsetenv("PRINTER");
    unsetenv("LPDEST");

    const std::string conf = (d / "conf" / "cupsd.conf").string();
    const std::string files = (d / "conf" / "cups-files.conf").string();
    // -f keeps cupsd in the foreground, so pid_ is the daemon itself and waitpid and kill act on
    // the right process.
    std::vector<std::string> args = {kCupsd, "-f", "-c", conf, "-s", files};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kCupsd, nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        failure_ = "cupsd could not be started";
        return;
    }
    // Waits up to 200 × 50 ms = 10 s. If cupsd exits meanwhile, waitpid has already reaped it, and
    // pid_ goes back to -1 so that the destructor does not signal a number that may belong to
    // another process.
    for (int i = 0; i < 200 && !Connectable(socket_); ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "cupsd ended at start; see " + (d / "log" / "error_log").string();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ is kept here: the daemon may still be running and the destructor has to end it.
    if (!Connectable(socket_)) failure_ = "cupsd does not answer on " + socket_;
}

CupsServer::~CupsServer() {
    // The guard matters because kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // After 10 s without an exit SIGKILL is sent; it cannot be ignored, so the blocking wait
        // that follows can be relied on to reap the process.
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) {
        // With an error code the removal reports trouble without throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool CupsServer::addQueue(const std::string& name) {
    // The scheme before the colon selects the backend called capture, and the rest is the path
    // prefix for its files. -E after -p enables the queue and makes it accept jobs.
    return Run({kLpadmin, "-p", name, "-E", "-v", "capture:" + dir_ + "/out/" + name}) == 0;
}

std::string CupsServer::jobFile(const std::string& queue, int job) const {
    return dir_ + "/out/" + queue + "." + std::to_string(job) + ".pdf";
}

// Looks at least once, even with a time-out of 0, and also finds a job copied out earlier. With
// several jobs the directory order decides which path is returned. The dot in the prefix keeps
// "beta." from matching a file of a queue named beta2.
std::string CupsServer::waitForJob(const std::string& queue, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const auto& e : fs::directory_iterator(fs::path(dir_) / "out")) {
            const std::string f = e.path().filename().string();
            if (f.rfind(queue + ".", 0) == 0 && e.path().extension() == ".pdf")
                return e.path().string();
        }
        if (std::chrono::steady_clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int CupsServer::jobCount(const std::string& queue) const {
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users, not just the caller's.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(n, jobs);
    return n;
}

}  // namespace dkftest
