// The meters published to a real mosquitto broker, as a subscriber receives them: state equal to
// what `history` prints, Home Assistant discovery that points at it and whose templates render
// a value, availability per host, the last will of a client that died, and a broker that was
// down getting what it missed with the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "archive/Addressing.h"
#include "cli/Process.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "sinks/Mqtt.h"
#include "sinks/PgSync.h"
#include "support/MqttBroker.h"
#include "support/SimPty.h"
#include "support/TempDir.h"

namespace {

using dkf::ArchiveReading;
using dkf::HistoryStore;
using dkftest::MqttBroker;
using dkftest::MqttSubscriber;
using Messages = std::map<std::string, MqttSubscriber::Message>;
using namespace std::chrono_literals;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";

dkf::ReadContext How(int minute) {
    return {"cli", "/dev/ttyUSB0", "нет модема", 1, dkf::EncodeDateTime(2024, 3, 15, 10, minute),
            0};
}

// Hours of a day: volume and operating time of a flow, rising by `step` m3 an hour.
void AddHours(std::vector<ArchiveReading>& v, int month, int day, int first, int last, bool direct,
              double start, double step) {
    for (int h = first; h <= last; ++h) {
        const dkf::Integer record = dkf::RecordNumber(month, day, h);
        v.push_back({2024, record, direct, true, dkf::Format("%09.3f", start + step * h)});
        v.push_back({2024, record, direct, false, dkf::Format("%d:%02d", 1000 + h, 0)});
    }
}

QJsonObject Object(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// The row of a `history --format json` export that ends where the payload's interval does.
QJsonObject HistoryRow(const std::string& db, const std::string& step, bool reverse,
                       const QJsonObject& payload) {
    std::vector<std::string> args = {kCli, "history",  "--serial", "12345", "--step",
                                     step, "--format", "json",     "--db",  db};
    if (reverse) args.push_back("--reverse");
    const auto r = dkftest::Run(args, "", "", 60000);
    EXPECT_EQ(r.code, 0) << r.err;
    const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
    for (const auto& row : rows) {
        if (row.toObject()["interval_end"] == payload["interval_end"]) return row.toObject();
    }
    ADD_FAILURE() << "no " << step << " ending at "
                  << payload["interval_end"].toString().toStdString();
    return {};
}

// The end of the newest hour the store holds of the meter.
std::string NewestEnd(const std::string& db, const std::string& serial) {
    const HistoryStore store(db, 5000, HistoryStore::Access::Read);
    const std::optional<dkf::RecordKey> k = store.LastRecord(serial);
    if (!k) return "none";
    return dkf::IsoLocalTime(
        dkf::HourStart(dkf::HourNumberOf(k->year, k->month, k->day, k->hour) + 1));
}

bool Has(const Messages& m, const std::vector<std::string>& topics) {
    for (const std::string& t : topics)
        if (!m.count(t)) return false;
    return true;
}

TEST(Mqtt, StateEqualsTheHistoryAndDiscoveryPointsAtIt) {
    dkf::test::TempWorkDir dir;
    const std::string db = dir.Path() + "/h.sqlite";
    {
        HistoryStore store(db);
        store.SaveIdentification(How(0), "12345", "50", true);
        std::vector<ArchiveReading> v;
        AddHours(v, 2, 29, 23, 23, true, 100, 0.25);  // the start of 1 March's day
        AddHours(v, 3, 1, 0, 23, true, 106, 0.25);
        AddHours(v, 3, 2, 0, 5, true, 112, 0.5);
        AddHours(v, 3, 2, 0, 5, false, 7, 0.125);
        store.SaveReadout(How(1), "12345", true, 0, v);
        store.SaveCurrent(How(2), "12345",
                          {{0, "V реверс= 7.625 м3"},
                           {1, "V прямой= 115.125 м3"},
                           {3, "Т работы = 1005.20 час.мин"},
                           {4, "Q = 1.25 м3/ч"},
                           {6, "Q = 2.5 %."}});
    }
    MqttBroker broker;
    dkf::MqttSettings settings;
    settings.url = broker.Url();
    settings.hostName = "pump3";
    {
        HistoryStore store(db);
        dkf::MqttPublisher publisher(settings);
        ASSERT_TRUE(publisher.PublishPending(store)) << publisher.Problem();
        // The broker acknowledged it all: the mark is past every read.
        EXPECT_EQ(store.SyncMark(publisher.MarkKey()), store.LastReadId());
    }

    // A subscriber that comes later gets it all as retained messages.
    MqttSubscriber sub(broker.Port());
    const std::vector<std::string> state = {"dkfstat/status/pump3", "dkfstat/12345/hour",
                                            "dkfstat/12345/day", "dkfstat/12345/reverse/hour",
                                            "dkfstat/12345/current"};
    const Messages got = sub.WaitFor([&](const Messages& m) {
        return Has(m, state) && Has(m, {"homeassistant/sensor/dkfstat_12345_flow/config"});
    });
    ASSERT_TRUE(Has(got, state)) << got.size();
    for (const auto& [topic, message] : got) EXPECT_TRUE(message.retained) << topic;
    EXPECT_EQ(got.at("dkfstat/status/pump3").payload, "online");

    // The newest hour held (2 March 05:00-06:00) and the newest whole day before its end, each
    // as `history --step hour|day` gives it.
    const QJsonObject hour = Object(got.at("dkfstat/12345/hour").payload);
    EXPECT_EQ(hour["interval_end"].toString().toStdString(),
              dkf::IsoLocalTime(dkf::EncodeDateTime(2024, 3, 2, 6, 0)));
    const QJsonObject day = Object(got.at("dkfstat/12345/day").payload);
    EXPECT_EQ(day["interval_end"].toString().toStdString(),
              dkf::IsoLocalTime(dkf::EncodeDate(2024, 3, 2)));
    EXPECT_EQ(day["quality"].toString(), "measured");
    const QJsonObject reverse = Object(got.at("dkfstat/12345/reverse/hour").payload);
    for (const auto& [payload, step, flow] :
         {std::tuple{hour, "hour", "direct"}, std::tuple{day, "day", "direct"},
          std::tuple{reverse, "hour", "reverse"}}) {
        const QJsonObject row = HistoryRow(db, step, std::string(flow) == "reverse", payload);
        EXPECT_EQ(payload["flow"].toString(), flow);
        for (const char* key : {"date", "hour", "flow", "volume_m3", "volume_text", "interval_m3",
                                "hours", "minutes", "interval_start", "interval_end", "quality"}) {
            EXPECT_EQ(payload[key], row[key]) << step << " " << flow << " " << key;
        }
    }
    const QJsonObject current = Object(got.at("dkfstat/12345/current").payload);
    EXPECT_EQ(current["volume_direct_m3"].toDouble(), 115.125);
    EXPECT_EQ(current["flow_m3h"].toDouble(), 1.25);
    EXPECT_EQ(current["operating_time"].toString(), "1005.20");

    // Every sensor's template reads a field its state topic holds, as a number where it
    // measures, and renders a value as Home Assistant's Jinja2 does; one device per meter,
    // available while its host's status says so; named for the entity id Home Assistant wants.
    std::set<std::string> sensors;
    nlohmann::json renders = nlohmann::json::array();
    const std::regex field(R"(value_json\.(\w+))");
    for (const auto& [topic, message] : got) {
        if (topic.rfind("homeassistant/", 0) != 0) continue;
        const QJsonObject c = Object(message.payload);
        const std::string id = c["unique_id"].toString().toStdString();
        sensors.insert(id);
        EXPECT_EQ(topic, "homeassistant/sensor/" + id + "/config");
        const std::string stateTopic = c["state_topic"].toString().toStdString();
        ASSERT_TRUE(got.count(stateTopic)) << id << ": " << stateTopic;
        const QJsonObject values = Object(got.at(stateTopic).payload);
        const std::string tmpl = c["value_template"].toString().toStdString();
        int fields = 0;
        for (std::sregex_iterator it(tmpl.begin(), tmpl.end(), field), end; it != end; ++it) {
            ++fields;
            const QJsonValue v = values[QString::fromStdString((*it)[1].str())];
            EXPECT_TRUE(c.contains("unit_of_measurement") ? v.isDouble() : v.isString())
                << id << ": " << tmpl;
        }
        EXPECT_GT(fields, 0) << id;
        renders.push_back({{"id", id},
                           {"template", tmpl},
                           {"payload", got.at(stateTopic).payload},
                           {"number", c.contains("unit_of_measurement")}});
        EXPECT_EQ(c["default_entity_id"].toString().toStdString(), "sensor." + id);
        EXPECT_FALSE(c.contains("object_id")) << id;
        EXPECT_FALSE(c.contains("availability_topic")) << id;
        const QJsonArray availability = c["availability"].toArray();
        ASSERT_EQ(availability.size(), 1) << id;
        EXPECT_EQ(availability.at(0).toObject()["topic"].toString(), "dkfstat/status/pump3");
        const QJsonObject device = c["device"].toObject();
        EXPECT_EQ(device["identifiers"].toArray().at(0).toString(), "dkfstat_12345") << id;
        EXPECT_EQ(device["model"].toString(), "DKF-A DN50");
        EXPECT_EQ(device["manufacturer"].toString(), "DKF");
        EXPECT_TRUE(device["name"].toString().contains("12345"));
        if (c["device_class"].toString() == "water" && c.contains("state_class")) {
            EXPECT_EQ(c["state_class"].toString(), "total_increasing") << id;
            EXPECT_EQ(c["unit_of_measurement"].toString(), "m³") << id;
        }
    }
    for (const char* s : {"volume", "hour_volume", "day_volume", "reverse_volume",
                          "operating_hours", "quality", "recorded", "flow"})
        EXPECT_TRUE(sensors.count(std::string("dkfstat_12345_") + s)) << s;
    const QJsonObject volume =
        Object(got.at("homeassistant/sensor/dkfstat_12345_volume/config").payload);
    EXPECT_EQ(volume["device_class"].toString(), "water");
    EXPECT_EQ(volume["state_class"].toString(), "total_increasing");

    dkf::test::WriteBytes(dir.Path() + "/renders.json", renders.dump());
    const auto rendered = dkftest::Run(
        {"/usr/bin/python3", "-c",
         "import jinja2, json, sys\n"
         "env = jinja2.Environment()\n"
         "for r in json.load(open(sys.argv[1])):\n"
         "    print(r['id'], env.from_string(r['template']).render(\n"
         "        value_json=json.loads(r['payload'])))\n",
         dir.Path() + "/renders.json"},
        "", "", 60000);
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    std::istringstream lines(rendered.out);
    std::string id, value;
    size_t count = 0;
    while (lines >> id >> value) {
        ++count;
        EXPECT_NE(value, "None") << id;
        const auto r = std::find_if(renders.begin(), renders.end(),
                                    [&](const nlohmann::json& x) { return x["id"] == id; });
        ASSERT_NE(r, renders.end()) << id;
        if ((*r)["number"]) {
            char* end = nullptr;
            std::strtod(value.c_str(), &end);
            EXPECT_EQ(*end, '\0') << id << ": " << value;
        }
    }
    EXPECT_EQ(count, renders.size()) << rendered.out;
}

TEST(Mqtt, ADayWhoseVolumeIsNotMeasuredIsNotPublished) {
    dkf::test::TempWorkDir dir;
    HistoryStore store(dir.Path() + "/h.sqlite");
    store.SaveIdentification(How(0), "12345", "50", true);
    std::vector<ArchiveReading> v;
    // 1 March from 05:00 and 2 March to 05:00: the counters at 1 March's start are not held.
    AddHours(v, 3, 1, 5, 23, true, 106, 0.25);
    AddHours(v, 3, 2, 0, 5, true, 112, 0.5);
    store.SaveReadout(How(1), "12345", true, 0, v);
    dkf::MqttSettings settings;
    const dkf::MeterState state = dkf::ReadMeterState(store, "12345");
    ASSERT_TRUE(state.hour);
    EXPECT_FALSE(state.day) << "a day of unknown volume would show as unknown";
    for (const auto& m : dkf::StateMessages(settings, state))
        EXPECT_EQ(m.topic.find("/day"), std::string::npos) << m.topic;
    for (const auto& m : dkf::DiscoveryMessages(settings, state))
        EXPECT_EQ(m.topic.find("day_volume"), std::string::npos) << m.topic;
    // Once it is held, the day is published.
    v.clear();
    AddHours(v, 2, 29, 23, 23, true, 100, 0.25);
    AddHours(v, 3, 1, 0, 4, true, 106, 0.25);
    store.SaveReadout(How(2), "12345", true, 0, v);
    const dkf::MeterState whole = dkf::ReadMeterState(store, "12345");
    ASSERT_TRUE(whole.day);
    EXPECT_EQ(whole.day->quality, dkf::Quality::Measured);
}

TEST(Mqtt, AReadoutPublishesAndAClientThatDiesLeavesItsWill) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line;
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    {
        // A whole readout: its state published, and the clean goodbye leaves "online".
        MqttBroker broker;
        const auto r = dkftest::Run(
            {kCli, "day", "--port", line.path(), "--fast", "--quiet", "--date", "2024-03-14",
             "--db", "h.sqlite", "--mqtt", broker.Url(), "--mqtt-no-discovery", "--host-name",
             "pump3"},
            dir.Path(), "", 60000);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        MqttSubscriber sub(broker.Port());
        const Messages got = sub.WaitFor([](const Messages& m) {
            return Has(m, {"dkfstat/status/pump3", "dkfstat/12345/hour"});
        });
        ASSERT_TRUE(Has(got, {"dkfstat/status/pump3", "dkfstat/12345/hour"}));
        EXPECT_EQ(got.at("dkfstat/status/pump3").payload, "online");
        EXPECT_EQ(
            Object(got.at("dkfstat/12345/hour").payload)["interval_end"].toString().toStdString(),
            NewestEnd(dir.Path() + "/h.sqlite", "12345"));
        for (const auto& [topic, message] : got)
            EXPECT_NE(topic.rfind("homeassistant/", 0), 0u) << topic;
        HistoryStore store(dir.Path() + "/h.sqlite");
        EXPECT_EQ(
            store.SyncMark("mqtt:mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/dkfstat"),
            store.LastReadId());
    }
    {
        // Killed while it reads (the current values take seconds): the broker tells its will.
        MqttBroker broker;
        MqttSubscriber sub(broker.Port());
        bool online = false, offline = false;
        // Another host's status is not this one's.
        const std::string status = "dkfstat/status/" + dkf::ReadingHostName();
        const auto r = dkftest::Run({kCli, "current", "--port", line.path(), "--quiet", "--db",
                                     "h2.sqlite", "--mqtt", broker.Url()},
                                    dir.Path(), "", 60000, [&](pid_t pid) {
                                        online = sub.WaitFor(status, "online");
                                        kill(pid, SIGKILL);
                                        offline = sub.WaitFor(status, "offline");
                                    });
        EXPECT_EQ(r.code, 128 + SIGKILL);
        EXPECT_TRUE(online);
        EXPECT_TRUE(offline);
    }
    unsetenv("DKFSTAT_NOW");
}

TEST(Mqtt, ABrokerDownDuringAFleetRunGetsWhatItMissedWithTheNextRun) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line;
    dkfsim::MeterConfig other = dkftest::SimPty::defaultMeter(1);
    other.serial = 222;
    dkftest::SimPty otherLine({{other}, false});
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    MqttBroker broker;
    broker.Stop();
    dkf::test::WriteBytes("sites.toml", "[mqtt]\nurl = \"" + broker.Url() +
                                            "\"\n[[site]]\nname = \"a\"\nport = \"" + line.path() +
                                            "\"\nfast = true\ndepth_days = 2\n");
    const auto down = dkftest::Run({kCli, "fleet", "sites.toml", "--db", "h.sqlite", "--quiet"},
                                   dir.Path(), "", 120000);
    // The run's result is the readout's; the broker's failure one warning.
    EXPECT_EQ(down.code, 0) << down.err;
    EXPECT_NE(down.out.find("  ok\n"), std::string::npos) << down.out;
    EXPECT_EQ(std::count(down.err.begin(), down.err.end(), '\n'), 1) << down.err;
    EXPECT_NE(down.err.find("warning: not published to the MQTT broker " + broker.Url()),
              std::string::npos)
        << down.err;
    const std::string key = "mqtt:" + broker.Url() + "/dkfstat";
    EXPECT_EQ(HistoryStore(dir.Path() + "/h.sqlite").SyncMark(key), 0);

    // Up again: the next run, of another meter, publishes what the first missed too.
    broker.Start();
    dkf::test::WriteBytes("other.toml", "[mqtt]\nurl = \"" + broker.Url() +
                                            "\"\n[[site]]\nname = \"b\"\nport = \"" +
                                            otherLine.path() + "\"\nfast = true\ndepth_days = 1\n");
    const auto up = dkftest::Run({kCli, "fleet", "other.toml", "--db", "h.sqlite", "--quiet"},
                                 dir.Path(), "", 120000);
    EXPECT_EQ(up.code, 0) << up.err;
    EXPECT_EQ(up.err, "");
    MqttSubscriber sub(broker.Port());
    const Messages got = sub.WaitFor([](const Messages& m) {
        return Has(m, {"dkfstat/12345/hour", "dkfstat/12345/day", "dkfstat/222/hour",
                       "homeassistant/sensor/dkfstat_12345_volume/config"});
    });
    ASSERT_TRUE(Has(got, {"dkfstat/12345/hour", "dkfstat/12345/day", "dkfstat/222/hour",
                          "homeassistant/sensor/dkfstat_12345_volume/config"}));
    EXPECT_EQ(Object(got.at("dkfstat/12345/hour").payload)["interval_end"].toString().toStdString(),
              NewestEnd(dir.Path() + "/h.sqlite", "12345"));
    HistoryStore store(dir.Path() + "/h.sqlite");
    EXPECT_EQ(store.SyncMark(key), store.LastReadId());
    unsetenv("DKFSTAT_NOW");
}

TEST(Mqtt, APasswordComesOnlyFromAFileOnlyItsOwnerReads) {
    dkf::test::TempWorkDir dir;
    MqttBroker broker("dkf", "s3cret");
    struct Case {
        const char* name;
        std::string password;
        mode_t mode;
        std::string problem;  // empty: published
    };
    for (const Case& c :
         {Case{"right", "s3cret\n", 0600, ""}, Case{"wrong", "guess\n", 0600, "not authorised"},
          Case{"readable", "s3cret\n", 0640, "permissions 0640 are too open"}}) {
        const std::string file = dir.Path() + "/" + c.name + ".pw";
        dkf::test::WriteBytes(file, c.password);
        chmod(file.c_str(), c.mode);
        dkf::MqttSettings s;
        s.url = broker.Url("dkf");
        s.passwordFile = file;
        std::string problem;
        try {
            // A store of its own: the one published to has its mark past everything.
            HistoryStore store(std::string(c.name) + ".sqlite");
            std::vector<ArchiveReading> v;
            AddHours(v, 3, 1, 0, 1, true, 100, 1);
            store.SaveReadout(How(1), "12345", true, 0, v);
            dkf::MqttPublisher publisher(s);
            if (!publisher.PublishPending(store)) problem = publisher.Problem();
        } catch (const dkf::MqttError& e) {
            problem = e.what();
        }
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
    MqttSubscriber sub(broker.Port(), "dkf", "s3cret");
    EXPECT_TRUE(sub.WaitFor("dkfstat/status/" + dkf::ReadingHostName(), "online"));

    // Never on the command line: a password in the URL is refused before anything is read, and
    // not repeated.
    const auto r = dkftest::Run({kCli, "month", "--port", "/dev/null", "--mqtt",
                                 "mqtt://dkf:s3cret@127.0.0.1:" + std::to_string(broker.Port())},
                                dir.Path(), "", 60000);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("password file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

TEST(Mqtt, TlsTrustsOnlyTheCaItIsGiven) {
    dkf::test::TempWorkDir dir;
    MqttBroker broker{MqttBroker::Tls{}};
    struct Case {
        const char* name;
        std::string caFile;  // empty: the system's CAs, which never signed the broker's
        bool published;
    };
    for (const Case& c : {Case{"own", broker.CaFile(), true}, Case{"system", "", false}}) {
        HistoryStore store(std::string(c.name) + ".sqlite");
        std::vector<ArchiveReading> v;
        AddHours(v, 3, 1, 0, 1, true, 100, 1);
        store.SaveReadout(How(1), c.name == std::string("own") ? "111" : "222", true, 0, v);
        dkf::MqttSettings s;
        s.url = "mqtts://localhost:" + std::to_string(broker.TlsPort());
        s.caFile = c.caFile;
        dkf::MqttPublisher publisher(s);
        EXPECT_EQ(publisher.PublishPending(store), c.published) << c.name << publisher.Problem();
        if (!c.published) {
            EXPECT_NE(publisher.Problem().find("certificate verify failed"), std::string::npos)
                << publisher.Problem();
        }
    }
    // Over the plain listener, what came through TLS.
    MqttSubscriber sub(broker.Port());
    const Messages got =
        sub.WaitFor([](const Messages& m) { return Has(m, {"dkfstat/111/hour"}); });
    EXPECT_TRUE(Has(got, {"dkfstat/111/hour"}));
    EXPECT_FALSE(Has(got, {"dkfstat/222/hour"}));
}

TEST(Mqtt, BrokerUrls) {
    struct Case {
        std::string url;
        bool tls;
        std::string user, host;
        int port;
        std::string problem;  // empty: read as above
    };
    for (const Case& c : {
             Case{"mqtt://broker", false, "", "broker", 1883, ""},
             Case{"mqtts://dkf@broker.example:8884/", true, "dkf", "broker.example", 8884, ""},
             Case{"mqtts://[::1]", true, "", "::1", 8883, ""},
             Case{"mqtt://dkf:pw@broker", false, "", "", 0, "holds a password"},
             Case{"http://broker", false, "", "", 0, "no broker URL"},
             Case{"mqtt://broker:0", false, "", "", 0, "1-65535"},
             Case{"mqtt://broker:99999", false, "", "", 0, "1-65535"},
             Case{"mqtt://broker/topic", false, "", "", 0, "no path"},
             Case{"mqtt://", false, "", "", 0, "no host"},
         }) {
        try {
            const dkf::MqttUrl u = dkf::ParseMqttUrl(c.url);
            EXPECT_EQ(c.problem, "") << c.url;
            EXPECT_EQ(u.tls, c.tls) << c.url;
            EXPECT_EQ(u.user, c.user) << c.url;
            EXPECT_EQ(u.host, c.host) << c.url;
            EXPECT_EQ(u.port, c.port) << c.url;
        } catch (const dkf::MqttError& e) {
            EXPECT_NE(c.problem, "") << c.url << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("pw@"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
