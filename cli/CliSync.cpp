// The sync command: the history store sent to a central database server.
#include <filesystem>
#include <ostream>

#include "cli/CliCommand.h"
#include "history/HistoryStore.h"
#include "sinks/PgSync.h"

namespace dkf {

// Lays the command line's options over base: a host name or timeout replaces the one in base when
// it was given, and otherwise base's value stays.
ServerSettings ServerSettingsOf(const CliContext& c, ServerSettings base) {
    if (!c.o.hostName.empty()) base.hostName = c.o.hostName;
    if (c.o.dbConnectTimeoutS) base.connectTimeoutS = *c.o.dbConnectTimeoutS;
    if (c.o.dbStatementTimeoutS) base.statementTimeoutS = *c.o.dbStatementTimeoutS;
    // Holds c by reference, so the context must outlive the returned settings.
    base.stopped = [&c] { return StopRequested(c); };
    return base;
}

int SyncCommand(const CliContext& c) {
    if (const std::string problem = ConninfoProblem(c.o.syncUrl); !problem.empty())
        throw BadTarget(problem);
    const std::string path = HistoryPath(c.o);
    std::error_code ec;
    // Tested before the store is opened, so a missing file is reported as nothing read yet.
    if (!std::filesystem::exists(path, ec))
        throw NoAnswer("no history store at " + path + ": nothing has been read into it yet");
    HistoryStore store(path);
    ServerSettings server;
    server.conninfo = c.o.syncUrl;
    const SyncSummary s = SyncToServer(store, ServerSettingsOf(c, server));
    c.out << SyncSummaryText(s) << "\n";
    return kExitOk;
}

}  // namespace dkf
