// dkfstat-cli's arguments (NUL-separated) through the parser alone: either a usage error of one
// line, or options that keep the promises the commands rely on (network addresses included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "net/NetworkPort.h"
#include "sinks/Mqtt.h"

namespace {

bool IsPhoneNumber(const std::string& s) {
    if (s.size() != 12 || s[0] != '+' || s[1] != '7') return false;
    for (std::size_t i = 2; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (size) args.push_back(arg);

    const dkf::CliParse r = dkf::ParseCliArgs(args);
    if (!r.error.empty()) return 0;
    const dkf::CliOptions& o = r.options;
    if (o.help) return 0;
    static const char* const kCommands[] = {"ports",  "identify", "current", "month",
                                            "day",    "report",   "scan",    "history",
                                            "fleet",  "alarms",   "billing", "sync"};
    bool known = false;
    for (const char* c : kCommands) known = known || o.command == c;
    if (!known) abort();
    // Commands on a meter have a port; the store's and the fleet's have none.
    const bool onMeter = o.command != "ports" && o.command != "history" &&
                         o.command != "fleet" && o.command != "alarms" && o.command != "billing" &&
                         o.command != "sync";
    // Only the central database's command names one, and it always does.
    if ((o.command == "sync") == o.syncUrl.empty()) abort();
    if (onMeter && !o.fromHistory && o.port.empty()) abort();
    // A broker only for the readouts that store and for the fleet: a URL it can use, with no
    // password in it, and the store it publishes from.
    const bool publishes = o.command == "current" || o.command == "month" || o.command == "day" ||
                           o.command == "fleet";
    if (!o.mqtt.empty() && (!publishes || o.noHistory || !dkf::MqttUrlProblem(o.mqtt).empty() ||
                            dkf::ParseMqttUrl(o.mqtt).user.find(':') != std::string::npos))
        abort();
    if (!publishes && (!o.mqttPasswordFile.empty() || !o.mqttCa.empty() || o.mqttNoDiscovery))
        abort();
    if (!onMeter && !o.port.empty()) abort();
    if (o.fromHistory && (o.command != "report" || o.serial.empty() || !o.port.empty())) abort();
    if (o.command == "fleet" && o.sites.empty()) abort();
    if (o.command != "fleet" && o.command != "billing" && !o.sites.empty()) abort();
    if (o.command == "billing" && !o.month) abort();
    if (o.command != "billing" && (o.month || !o.output.empty() || !o.explain.empty())) abort();
    if (o.openOnly && o.since) abort();
    for (char c : o.serial) {
        if (c < '0' || c > '9') abort();
    }
    if (o.from && o.to && !(*o.from < *o.to)) abort();
    if (o.retries && (*o.retries < 0 || *o.retries > 10)) abort();
    if (o.parallel && (*o.parallel < 1 || *o.parallel > 256)) abort();
    if (o.address < 1 || o.address > 31 || o.hour < 0 || o.hour > 23) abort();
    if (dkf::ParseLinkChoice(o.link.Text()) != o.link) abort();
    if (o.link.Dialed() && !IsPhoneNumber(o.link.Text())) abort();
    if (o.pdf && (o.pdf->empty() || o.printer)) abort();
    const bool csvExcel =
        (o.command == "history" || o.command == "billing") && o.format == "csv-excel";
    const bool pdf = o.command == "billing" && o.format == "pdf" && !o.output.empty();
    const bool grid = (o.command == "month" || o.command == "day") && o.format == "grid";
    const bool influx = o.command == "history" && o.format == "influx";
    if (o.format != "text" && o.format != "csv" && o.format != "json" && !csvExcel && !pdf && !grid &&
        !influx)
        abort();
    if (o.kind != "month" && o.kind != "day") abort();
    // A network port is an address whose parts the port can use; time-outs within their ranges.
    if (dkf::IsNetworkPortName(o.port)) {
        const auto a = dkf::ParseNetAddress(o.port);
        if (!a || a->host.empty() || a->port == 0) abort();
        if (a->host.find_first_of(" \t\r\n/@") != std::string::npos) abort();
    }
    if (o.replyTimeoutMs && (*o.replyTimeoutMs < 20 || *o.replyTimeoutMs > 60000)) abort();
    if (o.connectTimeoutS < 1 || o.connectTimeoutS > 600) abort();
    return 0;
}
