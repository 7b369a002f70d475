// A readout's meters published to an MQTT broker from the history store (--mqtt, [mqtt]).
#include <filesystem>
#include <ostream>

#include "cli/CliCommand.h"
#include "history/HistoryStore.h"
#include "sinks/Mqtt.h"

namespace dkf {

std::unique_ptr<MqttPublisher> StartMqtt(const CliContext& c,
                                         const std::optional<MqttSettings>& file) {
    const Options& o = c.o;
    if (o.mqtt.empty() && !file) {
        if (!o.mqttPasswordFile.empty() || !o.mqttCa.empty() || o.mqttNoDiscovery)
            throw BadTarget("the --mqtt-... options want a broker: --mqtt URL");
        return nullptr;
    }
    MqttSettings s = file.value_or(MqttSettings{});
    if (!o.mqtt.empty()) s.url = o.mqtt;
    if (!o.mqttPasswordFile.empty()) s.passwordFile = o.mqttPasswordFile;
    if (!o.mqttCa.empty()) s.caFile = o.mqttCa;
    if (o.mqttNoDiscovery) s.discovery = false;
    if (!o.hostName.empty()) s.hostName = o.hostName;
    try {
        return std::make_unique<MqttPublisher>(std::move(s));
    } catch (const MqttError& e) {
        throw BadTarget(std::string("MQTT: ") + e.what());
    }
}

bool PublishToMqtt(const CliContext& c, MqttPublisher* mqtt) {
    if (!mqtt) return true;
    const std::string path = HistoryPath(c.o);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;  // nothing was ever stored
    std::string why;
    try {
        HistoryStore store(path);
        if (mqtt->PublishPending(store)) return true;
        why = mqtt->Problem();
    } catch (const std::exception& e) {
        why = e.what();
    }
    c.progress.Clear();
    // Only a warning: the readout is stored, and the next run publishes what this one could not.
    c.err << "dkfstat-cli: warning: not published to the MQTT broker " << mqtt->Broker() << " ("
          << why << "); the next run publishes it\n";
    return false;
}

}  // namespace dkf
