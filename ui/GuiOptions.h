#pragma once
// Command-line options of the window program.
#include <string>
#include <vector>

namespace dkf::ui {

struct GuiOptions {
    bool help = false;
    bool demo = false;      // a simulated meter on a pseudo-terminal, first in the port list
    bool fast = false;      // fast exchange with the meter from the start
    std::string pdfFile;    // reports go to this PDF file instead of a printer
    std::string traceFile;  // serial traffic log
    std::string dbFile;     // the history store; empty: the default one
    bool noHistory = false; // no history store at all
    // The file the window's choices are remembered in; empty: none remembered (the program
    // sets the user's own, tests a file of theirs).
    std::string settingsFile;
    std::string error;      // set when the arguments are not understood
};

// Parses the arguments after the program name. The toolkit's own options (-platform NAME,
// -style NAME, -reverse, ...) are let through for it. Needs no display, so that help and usage
// errors are answered on a machine without one.
GuiOptions ParseGuiOptions(const std::vector<std::string>& args);
std::string GuiUsage();

}  // namespace dkf::ui
