#pragma once
// A throwaway CUPS server for tests: cupsd with its configuration, spool, logs and Unix socket in
// a temporary directory, and queues whose backend copies every job to a file. Clients of this
// process reach it through CUPS_SERVER; HOME and CUPS_SERVERROOT point into the directory so
// that the user's default printer is written there, never into the machine's configuration.
#include <sys/types.h>

#include <string>

namespace dkftest {

class CupsServer {
public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const std::string& failure() const { return failure_; }
    // Adds an enabled queue whose jobs land in jobFile(name, id).
    bool addQueue(const std::string& name);
    std::string jobFile(const std::string& queue, int job) const;
    // Waits (up to timeoutMs) for a job of the queue to be copied out; its path, or empty.
    std::string waitForJob(const std::string& queue, int timeoutMs) const;
    // Jobs the server holds for the queue, finished or not.
    int jobCount(const std::string& queue) const;
    const std::string& home() const { return home_; }

private:
    std::string dir_;
    std::string home_;
    std::string socket_;
    std::string failure_;
    pid_t pid_ = -1;
};

}  // namespace dkftest
