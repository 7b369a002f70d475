/*
 * Reads the window program's command line into a GuiOptions record and supplies the help text. The
 * arguments are walked once from left to right, and the walk ends at the first one that is not
 * understood, leaving its message in the error field. The program's own options are matched first;
 * what remains is looked up in two tables of toolkit options, which are stepped over without being
 * stored. A name missing from both tables is an error.
 */
#include "ui/GuiOptions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dkf::ui {

namespace {

// Qt's application options: those with a value, then the plain switches.
constexpr std::array<std::string_view, 13> kToolkitValueOptions = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "style",           "stylesheet",         "display",       "geometry",
    "qwindowgeometry", "qwindowtitle",       "qwindowicon",   "session",
    "qmljsdebugger"};
// None of these takes a value, so the argument after one is parsed on its own.
constexpr std::array<std::string_view, 6> kToolkitSwitches = {
    "reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

// "-name", "--name" or "-name=value": the toolkit option's name, else empty.
std::string_view ToolkitOptionName(std::string_view a, bool& inlineValue) {
    // An argument without a leading dash, or a lone "-", gives an empty name, which neither table
    // holds, so it ends as an unknown argument. inlineValue is left untouched here, so the caller
    // must initialise it.
    if (a.size() < 2 || a[0] != '-') return {};
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    // "-style=fusion" gives "style" with inlineValue true. "--platform" has no "=", so find
    // returns npos and substr keeps the whole name.
    const auto eq = a.find('=');
    inlineValue = eq != std::string_view::npos;
    return a.substr(0, eq);
}

}  // namespace

GuiOptions ParseGuiOptions(const std::vector<std::string>& args) {
    GuiOptions o;
    for (std::size_t i = 0; i < args.size() && o.error.empty(); ++i) {
        const std::string& a = args[i];
        // "--opt=value" and "--opt value" both work for the options that take a file.
        auto fileValue = [&](const std::string& name, std::string& out) {
            // For "--pdf=a.pdf" the value starts after the name and the "=", at index 6. In the
            // two-argument form the index moves on, so that the file name is not parsed as an
            // option in the next round.
            if (a.rfind(name + "=", 0) == 0) {
                out = a.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                out = args[++i];
            }
            if (out.empty()) o.error = name + " needs a file name";
        };
        // The "=" is part of the comparison, so a longer word such as "--pdfx" is not taken for
        // "--pdf".
        auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
        bool inlineValue = false;
        const std::string_view toolkit = ToolkitOptionName(a, inlineValue);
        // Help only sets a flag; parsing goes on, so a bad argument after it still sets the error.
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (is("--pdf")) {
            fileValue("--pdf", o.pdfFile);
        } else if (is("--trace")) {
            fileValue("--trace", o.traceFile);
        } else if (is("--db")) {
            fileValue("--db", o.dbFile);
        } else if (a == "--no-history") {
            o.noHistory = true;
        } else if (std::find(kToolkitValueOptions.begin(), kToolkitValueOptions.end(), toolkit) !=
                   kToolkitValueOptions.end()) {
            // With an inline value the index stays put. Otherwise it skips the value, and "-style"
            // as the last argument runs past the end and is refused. The reference a still names
            // the option then, not its value.
            if (!inlineValue && ++i >= args.size()) o.error = a + " needs a value";
        } else if (std::find(kToolkitSwitches.begin(), kToolkitSwitches.end(), toolkit) ==
                   kToolkitSwitches.end()) {
            o.error = "unknown argument: " + a;
        }
    }
    return o;
}

std::string GuiUsage() {
    return "Usage: dkfstat [options]\n"
           "Reads the statistics archive of DKF-A water flow meters over a serial line and prints\n"
           "reports of delivered water.\n"
           "\n"
           "Options:\n"
           "  --demo         start a simulated meter on a pseudo-terminal and put its port\n"
           "                 first in the port list\n"
           "  --fast         take each reply of the meter as soon as it is complete instead of\n"
           "                 after a fixed 100 ms (also in the window's context menu)\n"
           "  --pdf FILE     write reports to FILE as PDF instead of printing them\n"
           "  --trace FILE   log every byte sent to and received from the meter to FILE\n"
           "  --db FILE      save every readout into the history store FILE (default\n"
           "                 ~/.local/share/dkfstat/history.sqlite; the demo's own is\n"
           "                 demo-history.sqlite beside it)\n"
           "  --no-history   save nothing into a history store\n"
           "  --version      show the version and exit\n"
           "  -h, --help     show this help and exit\n"
           "\n"
           "The toolkit's own options (-platform NAME, -style NAME, ...) are accepted too.\n"
           "The phone book Telekniga.txt is read from and saved to the current directory.\n";
}

}  // namespace dkf::ui
