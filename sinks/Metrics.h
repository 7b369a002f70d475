#pragma once
// A fleet run's health for Prometheus: the node exporter's textfile format, written whole or not
// at all, so that the collector never reads half a file.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace dkf {

class MetricsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kinds of failure counted per site, in the order written.
const std::vector<std::string>& FailureKinds();  // link, meter, readings, gaps, store

// One meter of a site: by its address, and its serial number once it was identified.
struct MeterMetrics {
    int address = 0;
    std::string serial;  // empty: never identified
    bool ok = false;     // read whole by the last run
    Integer records = 0;  // hours newly stored by the last run
    std::optional<std::int64_t> lastRecord;  // the end of its newest record held, UTC seconds
};

struct SiteMetrics {
    std::string site;
    bool ok = false;
    bool tried = false;    // the run tried it (a stop may come first)
    Integer records = 0;   // hours of the archive newly stored in the run
    std::optional<Integer> gapsLeft;  // hours without a record left in the days kept; none:
                                      // not known (no meter reached, or a site of one month)
    std::map<std::string, Integer> failures;  // by kind, over the run's tries
    std::vector<MeterMetrics> meters;
};

struct FleetMetrics {
    std::vector<SiteMetrics> sites;
    double seconds = 0;           // the run's duration
    std::int64_t finished = 0;    // when it ended, seconds since 1970 UTC
};

// What a run carries over from the file before (site -> seconds since 1970).
struct CarriedMetrics {
    std::map<std::string, std::int64_t> lastSuccess, lastAttempt;
};

// The textfile. A site this run did not read whole, or did not try, keeps its last success and
// last attempt from `before`; one that never had them has 0, so that an alert on their age
// selects it from the first run on.
std::string MetricsText(const FleetMetrics& m, const CarriedMetrics& before);
// The last successes a previous file holds (0: never), and its last attempts.
std::map<std::string, std::int64_t> LastSuccesses(const std::string& text);
CarriedMetrics CarriedOver(const std::string& text);
// Writes the file beside itself under a temporary name and renames it over the old one; the
// previous file's last successes and attempts are carried over. Throws MetricsError.
void WriteMetricsFile(const std::string& path, const FleetMetrics& m);

// A label value in the exposition format's escaping.
std::string PromLabel(const std::string& text);

}  // namespace dkf
