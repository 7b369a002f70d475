#pragma once
// The fleet readout: a file of sites, each a port with a link and the meters on its line, read
// into the history store. Sites on different ports run at the same time, those on one port one
// after another; a site that fails is tried again later in the run.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryStore.h"
#include "platform/Types.h"

namespace dkf {

// The sites file cannot be used: the message names the file, the site and the setting.
class FleetFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FleetSite {
    std::string name;
    std::string port;
    std::string link = "none";       // none, modem or a number to dial (+7 and ten digits)
    std::vector<int> addresses{1};
    bool fast = false;
    // What to read: one month of daily records (monthly readout), or else every day of the last
    // `depthDays` (not before `since`) of which an hour is not in the store.
    std::optional<TDateTime> month;  // its first day
    std::optional<TDateTime> since;
    int depthDays = 366;
};

struct FleetFile {
    std::vector<FleetSite> sites;
    int retries = 2;           // further tries of a failed site in one run
    double retryDelay = 60;    // seconds before a site is tried again
    std::string syncUrl;       // [sync] url: the central database sent to after the run
};

// Reads a TOML sites file:
//   retries = 2                 # optional
//   retry_delay = 60            # optional, seconds
//   [defaults]                  # optional, applies to every site
//   fast = true
//   [sync]                      # optional
//   url = "service=dkfstat"     # a libpq connection string or URI, without a password
//   [[site]]
//   name = "Насосная 3"
//   port = "/dev/ttyUSB0"
//   link = "+79001234567"       # none (default), modem or a number
//   addresses = [1, 2]          # default [1]
//   month = "2024-02"           # or: since = "2024-01-01", depth_days = 366
FleetFile ReadFleetFile(const std::string& path);

// The days the fleet keeps filled for a meter, first and last: from `depthDays` back (not before
// `since`) up to yesterday, but never before the oldest day whose every hour the meter's ring of
// year-less records still holds (a day a year back has been overwritten by this year's).
std::pair<TDateTime, TDateTime> DaysKept(TDateTime today, int depthDays,
                                        std::optional<TDateTime> since);
// The days of [first, last] that an hour without a record falls in, oldest first: a day-by-day
// readout reads them whole.
std::vector<TDateTime> DaysToRead(const std::vector<HourSpan>& gaps, TDateTime first,
                                  TDateTime last);

}  // namespace dkf
