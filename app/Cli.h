#pragma once
// The command-line front end: subcommands on the session's core, on a headless pump.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/Printer.h"

namespace dkf {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;

// The printer object and clipboard of the program (none: no printing support).
struct CliPrinting {
    std::shared_ptr<TPrinter> printer;
    std::shared_ptr<TClipboard> clipboard;
};

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliPrinting& printing = {});

// Table output formats (every row of the table, each cell as the window shows it).
std::string TableAsText(const std::vector<std::vector<std::string>>& rows);
std::string TableAsCsv(const std::vector<std::vector<std::string>>& rows);
std::string TableAsJson(const std::vector<std::vector<std::string>>& rows);

}  // namespace dkf
