#pragma once
// The meters' latest readings published to an MQTT broker, retained, for dashboards and Home
// Assistant (whose discovery messages make one device per meter). The broker is only ever told
// what the store holds: a broker that is down costs the readout nothing, and what it missed is
// published by the next run, which the store's per-broker mark tells.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Intervals.h"

namespace dkf {

// Settings that cannot work (a URL with a password, a password file others can read).
class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MqttSettings {
    std::string url;        // mqtt://[user@]host[:port] or mqtts://...
    bool discovery = true;  // Home Assistant discovery messages
    std::string topicPrefix = "dkfstat";
    std::string discoveryPrefix = "homeassistant";
    std::string clientId;         // empty: dkfstat-<host>-<pid>
    std::string caFile;           // mqtts: the CA that signed the broker's certificate
                                  // (empty: the system's)
    std::string passwordFile;     // empty: $DKFSTAT_MQTT_PASSWORD, or no password
    std::string hostName;         // whose availability the meters follow; empty: this
                                  // machine's name
    std::string manufacturer = "DKF";  // of the meters, as Home Assistant's device shows it
    int connectTimeoutMs = 3000;  // from the start of the connection
    int ackTimeoutMs = 5000;      // for the broker to acknowledge a batch
};

struct MqttUrl {
    bool tls = false;
    std::string user;
    std::string host;
    int port = 1883;
};
// The URL read, or MqttError saying what is wrong with it.
MqttUrl ParseMqttUrl(const std::string& url);
// What is wrong with a URL, empty if nothing.
std::string MqttUrlProblem(const std::string& url);
// A topic prefix with no wildcard, no empty level, no leading or trailing '/'.
bool IsTopicPrefix(const std::string& prefix);

// The password in a file only its owner can read (as ssh wants of a key): its first line.
// Throws MqttError.
std::string ReadPasswordFile(const std::string& path);

// What is published of one meter.
struct MeterState {
    std::string serial;
    std::string diameter;  // DN, as identified; empty when never identified
    // The newest hour and the newest whole day held, both flows (the reverse only when held).
    std::optional<Interval> hour, day, reverseHour, reverseDay;
    std::optional<HistoryStore::CurrentRead> current;
};
// The meter's state as the store holds it; intervals as `history --step hour|day` gives them.
MeterState ReadMeterState(const HistoryStore& store, const std::string& serial);

struct MqttMessage {
    std::string topic;
    std::string payload;
};
// The retained state messages of a meter: <prefix>/<serial>/hour, /day, /reverse/hour,
// /reverse/day, /current, each only when there is something to say.
std::vector<MqttMessage> StateMessages(const MqttSettings& s, const MeterState& m);
// The Home Assistant discovery configs of its sensors.
std::vector<MqttMessage> DiscoveryMessages(const MqttSettings& s, const MeterState& m);
// The topic this host's availability is on (online, or offline as its last will):
// <prefix>/status/<host>.
std::string StatusTopic(const MqttSettings& s);

// A connection to one broker, made in the background from construction on, so that a readout
// is not kept waiting for it. Safe to use from several threads.
class MqttPublisher {
public:
    // Throws MqttError for settings that cannot work (the connection's failure is no error).
    explicit MqttPublisher(MqttSettings settings);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Publishes the meters' state (and discovery) and waits for the broker to acknowledge
    // every message. False when it did not; Problem() says why.
    bool PublishMeters(const HistoryStore& store, const std::vector<std::string>& serials);
    // Publishes every meter read since the broker's mark that this publisher has not published
    // since its last read, then moves the mark, once the broker acknowledged all of it.
    bool PublishPending(HistoryStore& store);
    // Why the last publication failed (empty: it did not).
    std::string Problem() const;
    // The key of the broker's mark in the store.
    std::string MarkKey() const;
    // The broker as the messages name it: mqtt://HOST:PORT.
    std::string Broker() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dkf
