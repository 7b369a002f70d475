#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sim/CivilTime.h"
#include "sim/Meter.h"
#include "sim/Modem.h"

namespace dkfsim {

class Simulator;

// The options of dkf-sim.
struct CommandLine {
    std::vector<MeterConfig> meters;  // one per address
    std::vector<int> emptyRecords;    // forced-empty record numbers, on every meter

    bool echo = false;
    int delayMs = 0;
    bool paced = false;
    int baud = 9600;
    std::string garbage;
    int splitParts = 1;
    int splitGapMs = 0;

    std::vector<int> silentAddresses;
    std::string silentCodes;  // "@" stands for the archive pointer request
    std::string missingCodes;
    std::string alternateCodes;
    std::string timeReplyCodes;

    bool modem = false;
    int dialDelayMs = 1500;
    int guardMs = 1000;
    int dropCarrierAfter = 0;  // requests over the modem link before the carrier drops; 0: never
    DialResult defaultDial = DialResult::Connect;
    std::vector<std::pair<std::string, DialResult>> dialResults;

    std::string device;  // serve this tty instead of a new pseudo-terminal
    std::string link;    // symlink to create to the pseudo-terminal's slave
    bool trace = false;
    bool help = false;
};

// Parses the arguments (without the program name). Returns the options or an error message.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string>& args);

// Builds the meters and switches on the behaviours of the options.
void applyCommandLine(const CommandLine& options, Simulator& sim);

std::string usageText();

}  // namespace dkfsim
