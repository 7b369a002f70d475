/*
 * Publishes what the store holds of each meter to an MQTT broker, as retained JSON messages.
 * ReadMeterState gathers a meter's newest values, StateMessages and DiscoveryMessages turn them
 * into topics and payloads, and Impl::Publish sends them as one batch and waits until each is
 * acknowledged. The connection lives on the client library's own thread, whose callbacks report to
 * the waiting caller through a state, a set of acknowledged ids and a condition variable under one
 * mutex. PublishPending moves the store's sync mark only after success, so a failed batch is taken
 * up again by a later call.
 */
#include "sinks/Mqtt.h"

#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "sinks/PgSync.h"

namespace dkf {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kQos = 1;  // every message is acknowledged: the mark moves only past those

using Json = nlohmann::ordered_json;

// A number as the meter sent it, its decimals kept (a double would drop "1.50"'s zero): kept as
// bytes, which Payload() writes as they are.
Json RawNumber(const std::string& text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Text that NormalNumber turns into nothing becomes null, never an empty value, which would break
// the JSON.
Json NumberOrNull(const std::string& text) {
    const std::string n = NormalNumber(text);
    return n.empty() ? Json(nullptr) : RawNumber(n);
}

// A JSON text with ", " and ": " between items, as the payloads have always been written; text
// that is no UTF-8 is replaced, not refused.
void Write(const Json& j, std::string& out) {
    // Lets the library do quoting and escaping for single values; only the brackets and separators
    // are written by hand.
    const auto scalar = [&out](const Json& v) {
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    if (j.is_object()) {
        out += '{';
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin()) out += ", ";
            // A key goes the same way as a string value, so it is quoted and escaped too.
            scalar(Json(it.key()));
            out += ": ";
            Write(it.value(), out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin()) out += ", ";
            Write(*it, out);
        }
        out += ']';
    } else if (j.is_binary()) {
        // The digits from RawNumber go out without quotes. The library's own dump would write a
        // binary value as an object of bytes.
        out.append(j.get_binary().begin(), j.get_binary().end());
    } else {
        scalar(j);
    }
}

std::string Payload(const Json& j) {
    std::string out;
    Write(j, out);
    return out;
}

// Gives 0 for what is no port. At most five digits are let through, so atoi cannot overflow: 65535
// passes, 65536 gives 0.
int ParsePort(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

MqttUrl ParseMqttUrl(const std::string& url) {
    MqttUrl u;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        u.tls = true;
        u.port = 8883;
        rest = url.substr(8);
    } else {
        throw MqttError("'" + url +
                        "' is no broker URL: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find_first_of("/?#") != std::string::npos)
        throw MqttError(url + ": a broker URL has no path: mqtt://[USER@]HOST[:PORT]");
    // The last '@' divides, so a user name may itself hold one.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        u.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Only the scheme is quoted in this message, because the rest of the URL holds the
        // password.
        if (u.user.find(':') != std::string::npos)
            throw MqttError(url.substr(0, url.find("://") + 3) +
                            "...: the URL holds a password: "
                            "put it in a password file (only its owner may read it)");
        if (u.user.empty()) throw MqttError(url + ": an empty user name before '@'");
    }
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) throw MqttError(url + ": no ']' after the IPv6 address");
        u.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            // After the bracket nothing but a port may follow.
            if (rest[close + 1] != ':') throw MqttError(url + ": ':' PORT expected after ']'");
            portText = rest.substr(close + 2);
            if (portText.empty()) throw MqttError(url + ": no port after ':'");
        }
    } else {
        // The first colon divides, so an IPv6 address needs its brackets: fe80::1 would give host
        // fe80 and port text ':1', which is refused below.
        const auto colon = rest.find(':');
        u.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) throw MqttError(url + ": no port after ':'");
        }
    }
    if (u.host.empty()) throw MqttError(url + ": no host");
    if (!portText.empty()) {
        u.port = ParsePort(portText);
        // ParsePort's 0 stands for a bad port; port 0 itself is refused with it.
        if (!u.port) throw MqttError(url + ": the port wants 1-65535, not '" + portText + "'");
    }
    return u;
}

// Lets a caller check a URL without handling an exception; an empty text means that it parses.
std::string MqttUrlProblem(const std::string& url) {
    try {
        ParseMqttUrl(url);
        return "";
    } catch (const MqttError& e) {
        return e.what();
    }
}

// Topics are built as prefix, slash, rest. A slash at either end or a double one would make an
// empty level, and '#' and '+' are wildcards that a published topic may not hold.
bool IsTopicPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
    if (prefix.find("//") != std::string::npos) return false;
    return prefix.find_first_of("#+") == std::string::npos &&
           prefix.find('\0') == std::string::npos;
}

// Only the first line counts, and a carriage return at its end is dropped. A first line that is
// empty is returned as an empty password, which the constructor treats as none.
std::string ReadPasswordFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw MqttError("password file " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw MqttError("password file " + path + ": not a regular file");
    // As ssh treats a private key: a secret that others can read is refused, not used.
    if ((st.st_mode & 077) != 0) {
        throw MqttError(
            Format("password file %s: permissions %04o are too open: others can "
                   "read it ('chmod 600 %s')",
                   path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str()));
    }
    // A file of root's is accepted as well as one of the running user.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw MqttError("password file " + path + ": owned by another user");
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw MqttError("password file " + path + ": cannot read it, or it is empty");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

namespace {

// The newest interval of the list whose closing record is held, ending no later than `until`.
std::optional<Interval> NewestHeld(const std::vector<Interval>& intervals, TDateTime until) {
    // Goes from the back, so the list has to be in ascending order of time. A TDateTime counts
    // days, so 1.0 / 86400 allows one second for rounding.
    for (auto it = intervals.rbegin(); it != intervals.rend(); ++it) {
        if (it->end <= until + 1.0 / 86400 && !it->volumeText.empty()) return *it;
    }
    return std::nullopt;
}

}  // namespace

// Fills only what the store has and leaves the other fields empty, which later means no message
// for them.
MeterState ReadMeterState(const HistoryStore& store, const std::string& serial) {
    MeterState m;
    m.serial = serial;
    for (const StoredMeter& s : store.Meters())
        if (s.serial == serial) m.diameter = Trim(s.diameter);
    m.current = store.LastCurrent(serial);
    const std::optional<RecordKey> last = store.LastRecord(serial);
    // Without any record there are no intervals to look for; diameter and current values are still
    // returned.
    if (!last) return m;
    const TDateTime lastDay = EncodeDate(last->year, last->month, last->day);
    // The end of the last record's hour, taken as the start of the next one. Hours of the queried
    // range that lie after it are thereby left out.
    const TDateTime lastEnd =
        HourStart(HourNumberOf(last->year, last->month, last->day, last->hour) + 1);
    // Both flow directions are looked up on their own, so one may be filled and the other not.
    for (const bool direct : {true, false}) {
        IntervalQuery q;
        q.serial = serial;
        q.direct = direct;
        q.step = IntervalStep::Hour;
        q.from = IncDay(lastDay, -1);
        q.to = IncDay(lastDay, 1);
        std::optional<Interval> hour = NewestHeld(StoredIntervals(store, q), lastEnd);
        // No hour in this direction means no day for it either.
        if (!hour) continue;
        // The newest whole day that ended by that hour and whose volume is measured: a day
        // without it would be shown as unknown, in place of the last one known.
        q.step = IntervalStep::Day;
        // One day further back than for the hours. Example: with the last record on 3 May at 13:00
        // the day of 3 May is not over, so 2 May is the newest candidate, and 1 May is there in
        // case 2 May was not measured.
        q.from = IncDay(lastDay, -2);
        std::optional<Interval> day;
        // Each match overwrites the one before, so the last in the list stays.
        for (const Interval& in : StoredIntervals(store, q))
            if (in.end <= hour->end + 1.0 / 86400 && in.quality == Quality::Measured) day = in;
        (direct ? m.hour : m.reverseHour) = std::move(hour);
        (direct ? m.day : m.reverseDay) = std::move(day);
    }
    return m;
}

namespace {

std::string IntervalPayload(const std::string& serial, const Interval& in) {
    Word y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // Half a second is added before the split, because a start stored a hair below 13:00 would
    // otherwise give hour 12.
    DecodeDateTime(in.start + 0.5 / 86400, y, mo, d, h, mi, s, ms);
    const std::optional<Integer> minutes = TimeMinutes(in.timeText);
    const std::optional<std::time_t> end = LocalTimeT(in.end);
    // An empty optional becomes null: the key stays in the payload, so a template that reads it
    // still finds it.
    const auto orNull = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    Json p;
    p["serial"] = serial;
    p["flow"] = in.direct ? "direct" : "reverse";
    p["date"] = Format("%04u-%02u-%02u", y, mo, d);
    p["hour"] = h;
    p["volume_m3"] = NumberOrNull(in.volumeText);
    p["volume_text"] = in.volumeText.empty() ? Json(nullptr) : Json(in.volumeText);
    // Formatted with the interval's own number of decimals, then passed on as text: 1.5 with two
    // decimals is written 1.50.
    p["interval_m3"] =
        in.volume ? NumberOrNull(Format("%.*f", in.decimals, *in.volume)) : Json(nullptr);
    // The minutes are split for display: 125 gives hours 2 and minutes 5.
    p["hours"] = minutes ? Json(*minutes / 60) : Json(nullptr);
    p["minutes"] = minutes ? Json(*minutes % 60) : Json(nullptr);
    p["interval_minutes"] = orNull(in.minutes);
    p["interval_start"] = IsoLocalTime(in.start);
    p["interval_end"] = IsoLocalTime(in.end);
    p["timestamp"] = end ? Json(static_cast<long long>(*end)) : Json(nullptr);
    p["quality"] = QualityName(in.quality);
    // Unlike the other fields, this one is left out when empty.
    if (!in.site.empty()) p["site"] = in.site;
    return Payload(p);
}

// The value of a current value's text as shown ("V прямой= 25916.061 м3" -> "25916.061").
std::string ShownValue(const std::string& text) {
    const auto eq = text.find('=');
    // Text without '=' has no value to show, and NumberOrNull turns the empty result into null.
    if (eq == std::string::npos) return "";
    const std::string rest = Trim(text.substr(eq + 1));
    return rest.substr(0, rest.find(' '));
}

// Writes each known value twice: as a number under its name, and as the full text under its digit
// in "texts".
std::string CurrentPayload(const std::string& serial, const HistoryStore::CurrentRead& c) {
    // The meter's parameters by their digit.
    static const std::map<Integer, const char*> kNames = {{0, "volume_reverse_m3"},
                                                          {1, "volume_direct_m3"},
                                                          {3, "operating_time"},
                                                          {4, "flow_m3h"},
                                                          {6, "flow_percent"}};
    Json p;
    p["serial"] = serial;
    p["read_at"] = IsoLocalTime(c.started);
    const std::optional<std::time_t> at = LocalTimeT(c.started);
    p["timestamp"] = at ? Json(static_cast<long long>(*at)) : Json(nullptr);
    Json texts = Json::object();
    for (const auto& [step, text] : c.values) {
        const auto name = kNames.find(step);
        // A step without a name in the map is left out of both places.
        if (name == kNames.end()) continue;
        const std::string value = ShownValue(text);
        // The operating time is shown as hours.minutes: a text, not a decimal number.
        p[name->second] = step == 3 ? (value.empty() ? Json(nullptr) : Json(value))
                                    : NumberOrNull(value);
        texts[std::to_string(step)] = text;
    }
    p["texts"] = std::move(texts);
    return Payload(p);
}

std::string MeterTopic(const MqttSettings& s, const std::string& serial) {
    return s.topicPrefix + "/" + serial;
}

}  // namespace

// The will, the "online" message and the sensors' availability all take the topic from here. They
// have to agree, or the sensors would wait on a topic that nobody writes.
std::string StatusTopic(const MqttSettings& s) {
    // One level: a host name is no topic filter and no path.
    std::string host = s.hostName.empty() ? ReadingHostName() : s.hostName;
    // A host called pump/1 becomes pump_1, which keeps the topic at one level.
    for (char& ch : host)
        if (ch == '/' || ch == '+' || ch == '#' || ch == '\0') ch = '_';
    return s.topicPrefix + "/status/" + host;
}

// A value not held gives no message rather than an empty one, so what the broker retains from an
// earlier run stays.
std::vector<MqttMessage> StateMessages(const MqttSettings& s, const MeterState& m) {
    std::vector<MqttMessage> out;
    const std::string base = MeterTopic(s, m.serial);
    const auto add = [&](const std::string& topic, const std::optional<Interval>& in) {
        if (in) out.push_back({base + topic, IntervalPayload(m.serial, *in)});
    };
    add("/hour", m.hour);
    add("/day", m.day);
    add("/reverse/hour", m.reverseHour);
    add("/reverse/day", m.reverseDay);
    if (m.current) out.push_back({base + "/current", CurrentPayload(m.serial, *m.current)});
    return out;
}

// Describes a meter's values to a home automation system, one retained config message per sensor.
// A sensor is listed only when StateMessages has a message for its topic, so none is announced
// without data.
std::vector<MqttMessage> DiscoveryMessages(const MqttSettings& s, const MeterState& m) {
    // The fields are used to build the payload below; a null device class, state class or unit
    // leaves that key out.
    struct Sensor {
        const char* id;
        const char* name;
        const char* topic;  // under the meter's
        const char* value;  // the payload's field, or a template's expression
        const char* deviceClass;
        const char* stateClass;
        const char* unit;
        bool diagnostic;
    };
    std::vector<Sensor> sensors;
    if (m.hour) {
        sensors.push_back({"volume", "Volume", "/hour", "value_json.volume_m3", "water",
                           "total_increasing", "m³", false});
        // A volume per interval goes up and down: no state class, so that the long-term
        // statistics are taken from the counter above, never summed from these.
        sensors.push_back({"hour_volume", "Volume of the last hour", "/hour",
                           "value_json.interval_m3", "water", nullptr, "m³", false});
        // Example: 2 hours and 5 minutes give 2 + 5 / 60, shown as 2.08.
        sensors.push_back({"operating_hours", "Operating hours", "/hour",
                           "(value_json.hours + value_json.minutes / 60) | round(2)", "duration",
                           "total_increasing", "h", false});
        sensors.push_back({"quality", "Quality of the last hour", "/hour", "value_json.quality",
                           nullptr, nullptr, nullptr, true});
        sensors.push_back({"recorded", "Last record", "/hour", "value_json.interval_end",
                           "timestamp", nullptr, nullptr, true});
    }
    if (m.day) {
        sensors.push_back({"day_volume", "Volume of the last day", "/day", "value_json.interval_m3",
                           "water", nullptr, "m³", false});
    }
    if (m.reverseHour) {
        sensors.push_back({"reverse_volume", "Reverse volume", "/reverse/hour",
                           "value_json.volume_m3", "water", "total_increasing", "m³", false});
    }
    if (m.current) {
        sensors.push_back({"flow", "Flow", "/current", "value_json.flow_m3h", "volume_flow_rate",
                           "measurement", "m³/h", false});
    }
    Json device;
    // The same identifier in each sensor's payload groups them under one device.
    device["identifiers"] = Json::array({"dkfstat_" + m.serial});
    device["name"] = "DKF-A " + m.serial;
    device["manufacturer"] = s.manufacturer;
    device["model"] = "DKF-A" + (m.diameter.empty() ? "" : " DN" + m.diameter);
    // Available while the host that publishes the meter is: another host's end is not this
    // one's.
    Json availability = Json::array();
    // Three pairs that each begin with a string make one JSON object, which becomes the array's
    // only entry.
    availability.push_back({{"topic", StatusTopic(s)},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}});
    std::vector<MqttMessage> out;
    for (const Sensor& x : sensors) {
        // Built from serial and sensor id alone, so it is the same in every run. Changing an id in
        // the list above would announce a new sensor beside the old one.
        const std::string id = "dkfstat_" + m.serial + "_" + x.id;
        Json p;
        p["name"] = x.name;
        p["unique_id"] = id;
        p["default_entity_id"] = "sensor." + id;
        p["state_topic"] = MeterTopic(s, m.serial) + x.topic;
        p["value_template"] = std::string("{{ ") + x.value + " }}";
        if (x.deviceClass) p["device_class"] = x.deviceClass;
        if (x.stateClass) p["state_class"] = x.stateClass;
        if (x.unit) p["unit_of_measurement"] = x.unit;
        if (x.diagnostic) p["entity_category"] = "diagnostic";
        p["availability"] = availability;
        p["qos"] = kQos;
        p["device"] = device;
        out.push_back({s.discoveryPrefix + "/sensor/" + id + "/config", Payload(p)});
    }
    return out;
}

// Shared by the callers and the client's thread. The mutex m guards state, up, problem and acked;
// batch guards published and keeps two batches from mixing. Where both are taken, batch comes
// first. Settings, URL and deadline are set before the thread starts and only read afterwards.
struct MqttPublisher::Impl {
    MqttSettings s;
    MqttUrl url;
    std::string broker, markKey;
    mosquitto* mosq = nullptr;
    bool loopStarted = false;

    std::mutex m;
    std::condition_variable cv;
    // Starts as Connecting. Failed is left only when OnConnect reports a connection again.
    enum class State { Connecting, Connected, Failed } state = State::Connecting;
    bool up = false;  // connected now: a goodbye is due at the end
    std::string problem;
    // A set of ids, not a count: an acknowledgement can arrive before Publish has noted the id it
    // belongs to.
    std::set<int> acked;
    SteadyClock::time_point deadline;

    // One batch at a time; which meters were published since their last read.
    std::mutex batch;
    std::map<std::string, bool> published;

    // The first reason is kept, since later errors mostly follow from it. It takes m itself, so
    // code that holds m must set the state directly, as WaitConnected and Publish do.
    void Fail(const std::string& why) {
        std::lock_guard<std::mutex> lock(m);
        if (state == State::Failed) return;
        state = State::Failed;
        problem = why;
        cv.notify_all();
    }

    // Runs on the client's thread, for the first connection and for each one made again.
    static void OnConnect(mosquitto* mosq, void* obj, int rc) {
        auto* self = static_cast<Impl*>(obj);
        if (rc != 0) {
            self->Fail(std::string("the broker refused the connection: ") +
                       mosquitto_connack_string(rc));
            return;
        }
        // Every meter's sensors are available while this program's connection is, and its
        // last will says when it died without a word.
        const std::string topic = StatusTopic(self->s);
        // Retained, so that a subscriber who comes later sees it too; 6 is the length of "online".
        mosquitto_publish(mosq, nullptr, topic.c_str(), 6, "online", kQos, true);
        // A broker back again (the client's thread tries again) takes what follows.
        std::lock_guard<std::mutex> lock(self->m);
        // Also lifts an earlier failure, so that later batches are tried again.
        self->state = State::Connected;
        self->up = true;
        self->problem.clear();
        self->cv.notify_all();
    }
    static void OnDisconnect(mosquitto*, void* obj, int rc) {
        auto* self = static_cast<Impl*>(obj);
        bool wasUp = false;
        {
            std::lock_guard<std::mutex> lock(self->m);
            // Tells a lost connection from one that never came about; the block ends before Fail,
            // which locks m again.
            wasUp = self->up;
            self->up = false;
        }
        // rc 0: our own goodbye.
        if (rc == 0) return;
        if (wasUp) {
            self->Fail("the connection to the broker was lost");
        } else {
            self->Fail(std::string("the broker ended the connection before it was made") +
                       (self->url.tls ? " (TLS: is its certificate signed by the CA given?)" : ""));
        }
    }
    // A TLS handshake that fails is only logged by the client, which then tries again: the
    // first error while connecting ends the wait with its words.
    static void OnLog(mosquitto*, void* obj, int level, const char* text) {
        auto* self = static_cast<Impl*>(obj);
        // The level is a set of bits, hence the mask instead of a comparison.
        if (!(level & MOSQ_LOG_ERR) || !text) return;
        {
            std::lock_guard<std::mutex> lock(self->m);
            // Once connected, or already failed, a logged error changes nothing; a real loss comes
            // through OnDisconnect.
            if (self->state != State::Connecting) return;
        }
        self->Fail(std::string("no connection: ") + text);
    }
    // With this quality of service the client calls it when the broker has acknowledged the
    // message, not when it was sent.
    static void OnPublish(mosquitto*, void* obj, int mid) {
        auto* self = static_cast<Impl*>(obj);
        std::lock_guard<std::mutex> lock(self->m);
        self->acked.insert(mid);
        self->cv.notify_all();
    }

    bool WaitConnected() {
        std::unique_lock<std::mutex> lock(m);
        // The deadline was fixed in the constructor, so time spent reading meters counts towards
        // it. With a limit of 5 s and a first batch after 8 s, a connection still not made fails
        // here at once.
        cv.wait_until(lock, deadline, [&] { return state != State::Connecting; });
        if (state == State::Connecting) {
            state = State::Failed;
            problem = Format("no connection within %.1f s", s.connectTimeoutMs / 1000.0);
        }
        return state == State::Connected;
    }

    // True only when the broker has acknowledged each message of the batch. Some may have arrived
    // even when it returns false; sending them again only replaces the retained value.
    bool Publish(const std::vector<MqttMessage>& messages) {
        if (!WaitConnected()) return false;
        {
            // Acknowledgements of earlier batches that came too late count for nothing.
            std::lock_guard<std::mutex> lock(m);
            // Cleared before the first send, as an acknowledgement may come at once. The lock is
            // given up before sending, because the client can log an error from within the call
            // and OnLog takes m.
            acked.clear();
        }
        std::vector<int> mids;
        for (const MqttMessage& msg : messages) {
            int mid = 0;
            // The last argument makes the message retained, so the broker hands the newest value
            // to later subscribers.
            const int rc = mosquitto_publish(mosq, &mid, msg.topic.c_str(),
                                             static_cast<int>(msg.payload.size()),
                                             msg.payload.data(), kQos, true);
            if (rc != MOSQ_ERR_SUCCESS) {
                Fail(std::string("cannot publish: ") + mosquitto_strerror(rc));
                return false;
            }
            mids.push_back(mid);
        }
        std::unique_lock<std::mutex> lock(m);
        const auto all = [&] {
            for (const int mid : mids)
                if (!acked.count(mid)) return false;
            return true;
        };
        // The wait also ends on a failure, so all() is asked once more: a batch fully acknowledged
        // just before the connection broke still counts as done.
        const bool done = cv.wait_for(lock, std::chrono::milliseconds(s.ackTimeoutMs), [&] {
            return all() || state == State::Failed;
        }) && all();
        for (const int mid : mids) acked.erase(mid);
        // A timeout marks the publisher as failed, so later batches return at once instead of
        // waiting again, until a new connection is made.
        if (!done && state != State::Failed) {
            state = State::Failed;
            problem = "the broker did not acknowledge every message";
        }
        return done;
    }

    // The caller must hold batch. All meters go out together, so one wait covers them all.
    bool PublishMeters(const HistoryStore& store, const std::vector<std::string>& serials) {
        std::vector<MqttMessage> messages;
        for (const std::string& serial : serials) {
            const MeterState state = ReadMeterState(store, serial);
            if (s.discovery) {
                for (MqttMessage& msg : DiscoveryMessages(s, state))
                    messages.push_back(std::move(msg));
            }
            for (MqttMessage& msg : StateMessages(s, state)) messages.push_back(std::move(msg));
        }
        // Meters with nothing to tell need no connection and count as published.
        const bool ok = messages.empty() || Publish(messages);
        // The batch succeeds or fails as a whole, so each meter gets the same result; false leaves
        // it for PublishPending.
        for (const std::string& serial : serials) published[serial] = ok;
        return ok;
    }
};

// Throws on settings that cannot work. A connection that fails does not throw: it is kept as the
// problem, and publishing then returns false.
MqttPublisher::MqttPublisher(MqttSettings settings) : impl_(std::make_unique<Impl>()) {
    Impl& i = *impl_;
    i.s = std::move(settings);
    i.url = ParseMqttUrl(i.s.url);
    if (!IsTopicPrefix(i.s.topicPrefix) || !IsTopicPrefix(i.s.discoveryPrefix))
        throw MqttError("a topic prefix wants levels without '+', '#' or empty ones");
    std::string password;
    if (!i.s.passwordFile.empty()) {
        // The file goes before the environment variable, which is looked at only when no file is
        // set.
        password = ReadPasswordFile(i.s.passwordFile);
        if (i.url.user.empty())
            throw MqttError(i.s.url + ": a password file but no user name: mqtt://USER@HOST");
    } else if (const char* env = std::getenv("DKFSTAT_MQTT_PASSWORD"); env && *env) {
        password = env;
    }
    i.broker = std::string(i.url.tls ? "mqtts://" : "mqtt://") +
               (i.url.host.find(':') != std::string::npos ? "[" + i.url.host + "]" : i.url.host) +
               ":" + std::to_string(i.url.port);
    // Another prefix on the same broker is another destination.
    i.markKey = "mqtt:" + i.broker + "/" + i.s.topicPrefix;
    static std::once_flag init;
    // The library's set-up is wanted once per process, however many publishers are made.
    std::call_once(init, [] { mosquitto_lib_init(); });
    // A broker ends an older connection when a client with the same id arrives, so the process id
    // keeps two runs on one host apart.
    const std::string id = !i.s.clientId.empty()
                               ? i.s.clientId
                               : "dkfstat-" + ReadingHostName() + "-" + std::to_string(::getpid());
    // The Impl's address goes to each callback as obj. It lives on the heap and does not move with
    // the publisher.
    i.mosq = mosquitto_new(id.c_str(), true, &i);
    if (!i.mosq) throw MqttError("cannot make an MQTT client");
    mosquitto_connect_callback_set(i.mosq, &Impl::OnConnect);
    mosquitto_disconnect_callback_set(i.mosq, &Impl::OnDisconnect);
    mosquitto_publish_callback_set(i.mosq, &Impl::OnPublish);
    mosquitto_log_callback_set(i.mosq, &Impl::OnLog);
    const std::string status = StatusTopic(i.s);
    // The will travels with the connection request, so it has to be set before connecting; 7 is
    // the length of "offline".
    mosquitto_will_set(i.mosq, status.c_str(), 7, "offline", kQos, true);
    if (!i.url.user.empty()) {
        mosquitto_username_pw_set(i.mosq, i.url.user.c_str(),
                                  password.empty() ? nullptr : password.c_str());
    }
    if (i.url.tls) {
        // Without a CA file the system's certificate directory is used.
        const int rc = mosquitto_tls_set(i.mosq, i.s.caFile.empty() ? nullptr : i.s.caFile.c_str(),
                                         i.s.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // The destructor does not run when a constructor throws, so the client is freed by
            // hand.
            mosquitto_destroy(i.mosq);
            throw MqttError("TLS: " + std::string(mosquitto_strerror(rc)) +
                            (i.s.caFile.empty() ? "" : " (CA file " + i.s.caFile + ")"));
        }
    }
    // Set before the client's thread exists, so it needs no lock.
    i.deadline = SteadyClock::now() + std::chrono::milliseconds(i.s.connectTimeoutMs);
    // The connection is made by the client's own thread, while the readout runs.
    mosquitto_reconnect_delay_set(i.mosq, 2, 30, true);
    int rc = mosquitto_connect_async(i.mosq, i.url.host.c_str(), i.url.port, 30);
    // The call above only prepares the connection; the thread started here carries it out. The
    // destructor stops the thread only if this worked.
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop_start(i.mosq);
        i.loopStarted = rc == MOSQ_ERR_SUCCESS;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        i.Fail(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                    : std::string(mosquitto_strerror(rc)));
    }
}

// The order matters: say goodbye, stop the thread, then free the client that the thread uses.
MqttPublisher::~MqttPublisher() {
    Impl& i = *impl_;
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(i.m);
        // Copied so that m is free again: OnDisconnect takes it on the thread that is waited for
        // below.
        connected = i.up;
    }
    // A clean goodbye: the broker keeps "online" (the values stay good between runs); only
    // a death leaves the will's "offline".
    if (connected) mosquitto_disconnect(i.mosq);
    // Without a goodbye the thread would keep trying to connect and the wait would not end, so
    // then it is stopped by force.
    if (i.loopStarted) mosquitto_loop_stop(i.mosq, !connected);
    mosquitto_destroy(i.mosq);
}

bool MqttPublisher::PublishMeters(const HistoryStore& store,
                                  const std::vector<std::string>& serials) {
    // A second caller waits here until the running batch is over.
    std::lock_guard<std::mutex> lock(impl_->batch);
    return impl_->PublishMeters(store, serials);
}

// Sends the meters read since the mark that are still due, then moves the mark. Example: the mark
// is 10 and the last read 14; meter A was published already and B was not, so only B is sent and
// the mark becomes 14.
bool MqttPublisher::PublishPending(HistoryStore& store) {
    Impl& i = *impl_;
    std::lock_guard<std::mutex> lock(i.batch);
    // Taken first and used as the upper limit throughout, so a read stored meanwhile stays above
    // the mark for the next call.
    const long long upTo = store.LastReadId();
    const long long mark = store.SyncMark(i.markKey);
    if (upTo <= mark) return true;
    std::vector<std::string> serials;
    for (const HistoryStore::ExportedRead& r : store.ReadsBetween(mark, upTo)) {
        // A serial not met before is entered as false by the lookup and so counts as due.
        if (r.serial.empty() || i.published[r.serial]) continue;
        // Several reads of a meter need one entry, since its newest state is sent and not its
        // history.
        if (std::find(serials.begin(), serials.end(), r.serial) == serials.end())
            serials.push_back(r.serial);
    }
    // On failure the mark stays, and the next call starts from the same reads.
    if (!serials.empty() && !i.PublishMeters(store, serials)) return false;
    store.SetSyncMark(i.markKey, upTo);
    return true;
}

// Returns a copy made under the lock, since the client's thread may change the text. It is empty
// again after a new connection.
std::string MqttPublisher::Problem() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->problem;
}

// Needs no lock: the key does not change after the constructor.
std::string MqttPublisher::MarkKey() const {
    return impl_->markKey;
}

std::string MqttPublisher::Broker() const {
    return impl_->broker;
}

}  // namespace dkf
