#pragma once
// The command-line front end: subcommands that drive the window's handlers on a headless pump.
#include <iosfwd>
#include <string>
#include <vector>

namespace dkf {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Table output formats (every row of the table, each cell as the window shows it).
std::string TableAsText(const std::vector<std::vector<std::string>>& rows);
std::string TableAsCsv(const std::vector<std::vector<std::string>>& rows);
std::string TableAsJson(const std::vector<std::vector<std::string>>& rows);

}  // namespace dkf
