#pragma once
// A fleet run's health for Prometheus: the node exporter's textfile format, written whole or not
// at all, so that the collector never reads half a file.
#include <cstdint>
#include <map>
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

struct SiteMetrics {
    std::string site;
    bool ok = false;
    Integer records = 0;   // hours of the archive newly stored in the run
    Integer gapsLeft = 0;  // hours without a record left in the days kept
    std::map<std::string, Integer> failures;  // by kind, over the run's tries
};

struct FleetMetrics {
    std::vector<SiteMetrics> sites;
    double seconds = 0;           // the run's duration
    std::int64_t finished = 0;    // when it ended, seconds since 1970 UTC
};

// The textfile. A site that failed this run keeps the time of its last success from `before`
// (site -> seconds since 1970), the previous file's.
std::string MetricsText(const FleetMetrics& m, const std::map<std::string, std::int64_t>& before);
// The last successes a previous file holds.
std::map<std::string, std::int64_t> LastSuccesses(const std::string& text);
// Writes the file beside itself under a temporary name and renames it over the old one; the
// previous file's last successes are carried over. Throws MetricsError.
void WriteMetricsFile(const std::string& path, const FleetMetrics& m);

// A label value in the exposition format's escaping.
std::string PromLabel(const std::string& text);

}  // namespace dkf
