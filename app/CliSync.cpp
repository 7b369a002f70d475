// The sync command: the history store sent to a central database server.
#include <filesystem>
#include <ostream>

#include "app/CliCommand.h"
#include "history/HistoryStore.h"
#include "sinks/PgSync.h"

namespace dkf {

int SyncCommand(const CliContext& c) {
    // The target is checked first, so a bad connection string is reported before the store is
    // looked for.
    if (const std::string problem = ConninfoProblem(c.o.syncUrl); !problem.empty())
        throw BadTarget(problem);
    const std::string path = HistoryPath(c.o);
    std::error_code ec;
    // A path that cannot be examined also counts as absent here, since this overload returns false
    // on errors.
    if (!std::filesystem::exists(path, ec))
        throw NoAnswer("no history store at " + path + ": nothing has been read into it yet");
    HistoryStore store(path);
    const SyncSummary s = SyncToServer(store, c.o.syncUrl, ReadingHostName());
    // Only reads and alarms decide this; the counts of identifications and record values are not
    // consulted.
    if (s.reads == 0 && s.alarms == 0) {
        c.out << "nothing new to send\n";
    } else {
        c.out << "sent " << s.reads << " read(s), " << s.meters << " identification(s), "
              << s.records << " record value(s)";
        if (s.alarms) c.out << ", " << s.alarms << " alarm(s) new or changed";
        c.out << "\n";
    }
    return kExitOk;
}

}  // namespace dkf
