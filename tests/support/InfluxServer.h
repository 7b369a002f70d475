/*
 * Runs a private influxd as a child process and talks to it through curl. The constructor writes
 * the config, forks the server, polls /ping until it answers and then creates the database, so
 * Write and Query work as soon as it returns. Both build their address with Url and go out through
 * Curl. Stop ends the process and removes the directory, from the destructor or after a failed
 * start.
 */
#pragma once
// A throw-away InfluxDB 1.x server on free local ports, its files in a temporary directory; the
// line protocol is written to it and queried over HTTP with curl.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/Process.h"

namespace dkftest {

// A port nobody listens on at the moment of asking.
inline int FreeLocalPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address still has port 0, so bind lets the kernel pick one and getsockname reads back
    // which. The socket is closed again below so that the server can bind the port itself.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

class InfluxServer {
public:
    explicit InfluxServer(const std::string& database) : database_(database) {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("dkfinflux-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        http_ = FreeLocalPort();
        const int rpc = FreeLocalPort();
        const std::string d = dir_.string();
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so the config is complete before the fork.
        std::ofstream(dir_ / "influx.conf")
            << "reporting-disabled = true\nbind-address = \"127.0.0.1:" << rpc << "\"\n"
            << "[meta]\n  dir = \"" << d << "/meta\"\n"
            << "[data]\n  dir = \"" << d << "/data\"\n  wal-dir = \"" << d << "/wal\"\n"
            << "  query-log-enabled = false\n"
            << "[http]\n  bind-address = \"127.0.0.1:" << http_ << "\"\n  log-enabled = false\n"
            << "[monitor]\n  store-enabled = false\n[continuous_queries]\n  enabled = false\n";
        const std::string conf = (dir_ / "influx.conf").string();
        const std::string log = (dir_ / "influxd.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl("/usr/bin/influxd", "influxd", "run", "-config", conf.c_str(), nullptr);
            // Reached when execl fails; _exit skips the exit handlers and stream buffers copied
            // from the test.
            _exit(127);
        }
        // 200 tries with 50 ms between them: about 10 s of sleep, plus curl's own time.
        for (int i = 0; i < 200; ++i) {
            if (Curl({"-o", "/dev/null", "-w", "%{http_code}", Url("/ping")}).out == "204") {
                if (Query("CREATE DATABASE " + database_).find("error") != std::string::npos)
                    break;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A constructor that throws gets no destructor call, so the cleanup is done by hand.
        Stop();
        throw std::runtime_error("influxd did not start");
    }
    ~InfluxServer() { Stop(); }
    InfluxServer(const InfluxServer&) = delete;
    InfluxServer& operator=(const InfluxServer&) = delete;

    // Writes the lines of a file; the HTTP status and the server's word on them.
    RunResult Write(const std::string& file) {
        // curl prints the status after the body, both in out; --data-binary keeps the newlines
        // that separate the points.
        return Curl({"-w", "%{http_code}", "-XPOST",
                     Url("/write?db=" + database_ + "&precision=ns"), "--data-binary",
                     "@" + file});
    }
    // The JSON answer to a query.
    std::string Query(const std::string& q) {
        // -G moves the encoded fields into the URL, so callers pass q with its spaces and quotes
        // unescaped.
        return Curl({"-G", Url("/query"), "--data-urlencode", "db=" + database_,
                     "--data-urlencode", "q=" + q})
            .out;
    }

private:
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_) + path;
    }
    static RunResult Curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/curl", "-s"});
        return Run(std::move(args), "", "", 20000);
    }
    void Stop() {
        // The guard matters after a failed fork too: kill with -1 would signal every process the
        // user may reach.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string database_;
    std::filesystem::path dir_;
    int http_ = 0;
    pid_t pid_ = -1;
};

}  // namespace dkftest
