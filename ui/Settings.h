#pragma once
// What the window remembers between runs, in the user's settings file (an INI file, by default
// ~/.config/dkfstat/dkfstat.conf): the port, the link, the address, the flow, fast exchange, the
// window's position and a period the operator chose. The phone book stays in its own file.
#include <string>

#include "platform/Types.h"

class QWidget;

namespace dkf {
class TForm1;
}

namespace dkf::ui {

// $XDG_CONFIG_HOME/dkfstat/dkfstat.conf, or ~/.config/dkfstat/dkfstat.conf.
std::string DefaultSettingsPath();

struct RememberedParts {
    std::string file;    // the settings file
    bool port = true;    // not for the demo, whose port is gone after the run
    bool period = true;  // not for the demo, whose meter's archive ends now
    bool fast = true;    // not when --fast was given: the option wins
};

// Fast exchange as last left (before the window is made, whose menu shows it).
bool RememberedFastMode(const RememberedParts& parts);
// After the form's start-up: the remembered choices back into the controls. The period is the
// one the operator chose last time, else the command line's default (the previous month).
void RestoreSettings(TForm1& form, QWidget& window, const RememberedParts& parts, TDateTime now);
// When the window closes. A period left at the default is not remembered, so that the next run
// starts at its own previous month.
void SaveSettings(TForm1& form, const QWidget& window, const RememberedParts& parts, TDateTime now);

}  // namespace dkf::ui
