#pragma once
// The fleet readout: a file of sites, each a port with a link and the meters on its line, read
// into the history store. Sites on different ports run at the same time, those on one port one
// after another; a site that fails is tried again later in the run.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/Alarms.h"
#include "history/HistoryStore.h"
#include "link/LinkChoice.h"
#include "platform/Types.h"
#include "sinks/Mqtt.h"
#include "sinks/PgSync.h"

namespace dkf {

// The sites file cannot be used: the message names the file, the site and the setting.
class FleetFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FleetSite {
    std::string name;
    std::string port;
    LinkChoice link;
    std::vector<int> addresses{1};
    bool fast = false;
    std::optional<int> replyTimeoutMs;  // none: the link's own
    int connectTimeoutS = 10;           // a network port's
    // What to read: one month of daily records (monthly readout), or else every day of the last
    // `depthDays` (not before `since`) of which an hour is not in the store.
    std::optional<TDateTime> month;  // its first day
    std::optional<TDateTime> since;
    int depthDays = 366;
    bool reverse = false;  // read the reverse flow too
    AlarmSettings alarms;
};

struct FleetFile {
    std::vector<FleetSite> sites;
    int retries = 2;           // further tries of a failed site in one run
    double retryDelay = 60;    // seconds before a site is tried again
    int parallel = 8;          // ports read at once, the others queued
    std::string alarmCommand;  // run for every alarm raised or cleared; empty: none
    double alarmTimeout = 10;  // seconds it may take
    bool dailyReports = false;  // --report-dir: one report per meter and day, else per month
    ServerSettings sync;       // [sync]: the central database sent to after the run (no
                               // conninfo: none)
    std::optional<MqttSettings> mqtt;  // [mqtt]: the broker each site's meters go to
};

// Reads a TOML sites file:
//   retries = 2                 # optional
//   retry_delay = 60            # optional, seconds
//   parallel = 8                # optional, ports read at once (1-256)
//   report = "month"            # optional: reports per meter and month (default) or "day"
//   [defaults]                  # optional, applies to every site
//   fast = true
//   [sync]                      # optional
//   url = "service=dkfstat"     # a libpq connection string or URI, without a password
//   host = "pump3"              # optional: the name the reads are filed under
//   connect_timeout = 10        # optional, seconds; statement_timeout = 300
//   [mqtt]                      # optional
//   url = "mqtts://dkf@broker:8883"  # mqtt:// or mqtts://, a user name but no password
//   password_file = "/etc/dkfstat/mqtt.pw"  # only its owner may read it
//   ca_file = "/etc/dkfstat/ca.pem"  # mqtts: the broker's CA (default: the system's)
//   discovery = true            # Home Assistant discovery; topic_prefix = "dkfstat",
//                               # discovery_prefix = "homeassistant", client_id = "...",
//                               # host = "pump3" (default: [sync]'s, or the machine's),
//                               # manufacturer = "DKF"
//   [[site]]
//   name = "Насосная 3"
//   port = "/dev/ttyUSB0"       # or "tcp://10.1.2.3:4001", "rfc2217://host:2217"
//   link = "+79001234567"       # none (default), modem or a number
//   addresses = [1, 2]          # default [1]
//   reply_timeout = 3000        # ms, optional; connect_timeout = 10 (s) for a network port
//   month = "2024-02"           # or: since = "2024-01-01", depth_days = 366
// A file over 1 MiB or nested deeper than kMaxFleetNesting is refused before it is parsed.
//   reverse = true              # read the reverse flow too
//   [site.alarms]               # or [defaults.alarms]: thresholds; a rule set to false is off
//   night_flow_m3 = 0.05
// and at the top: alarm_command = "/usr/local/bin/notify", alarm_timeout = 10 (seconds)
FleetFile ReadFleetFile(const std::string& path);
// The same from the file's text; `path` names it in messages.
FleetFile ParseFleetFile(std::string_view text, const std::string& path);
inline constexpr size_t kMaxFleetFileBytes = 1u << 20;
inline constexpr size_t kMaxFleetNesting = 64;
inline constexpr int kMaxParallel = 256;
// A longer site name is cut there, with "…".
inline constexpr size_t kMaxSiteNameChars = 80;

// A site's name (or port) as printed: control characters, DEL and the bidirectional overrides,
// embeddings and isolates (which reorder what follows on a terminal) escaped as \xNN or \uNNNN,
// so that a name cannot make lines or text that are not its own.
std::string PrintableName(const std::string& name);
// A site's name as part of a file name: the same characters and path separators become '_'.
std::string FileNamePart(const std::string& name);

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
