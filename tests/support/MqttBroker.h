/*
 * Gives tests a live MQTT broker and a client that records its traffic. MqttBroker writes its
 * files once, in the constructor, and then forks mosquitto; since ports and config stay in the
 * object, a later Stop and Start brings back the same broker. MqttSubscriber connects to a port
 * and lets libmosquitto's network thread fill a map of messages, while the test thread blocks in
 * WaitFor. That map is shared under one mutex, and a condition variable wakes the waiting test
 * after an arrival.
 */
#pragma once
// A throw-away mosquitto broker on a free port of 127.0.0.1, anonymous or with a password file
// made by mosquitto_passwd, and optionally a TLS listener on a second port whose certificate (for
// "localhost") a CA of its own signed (openssl); stopped (and its directory removed) at the end.
// Stop() and Start() take it down and up again on the same ports. A subscriber to '#' collects
// what it receives.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/Process.h"

namespace dkftest {

class MqttBroker {
public:
    // user and password empty: anyone may connect.
    struct Tls {};
    // The empty tag type selects an anonymous broker with TLS, so a caller need not spell out two
    // empty strings before the flag.
    explicit MqttBroker(Tls) : MqttBroker("", "", true) {}
    explicit MqttBroker(const std::string& user = "", const std::string& password = "",
                        bool tls = false) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/dkfmqtt-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
        dir_ = name;
        port_ = FreePort();
        const passwd* me = getpwuid(geteuid());
        std::ofstream conf(dir_ + "/mosquitto.conf");
        // The broker would give up root for a user that cannot read this directory.
        conf << "user " << (me ? me->pw_name : "root") << "\n"
             << "listener " << port_ << " 127.0.0.1\n"
             << "persistence false\n";
        if (tls) {
            // The certificates have to exist before the broker starts, as it loads the files named
            // here on startup.
            MakeCertificates();
            tlsPort_ = FreePort();
            conf << "listener " << tlsPort_ << " 127.0.0.1\n"
                 << "cafile " << CaFile() << "\ncertfile " << dir_ << "/server.pem\n"
                 << "keyfile " << dir_ << "/server.key\n";
        }
        // Settings for every listener from here on.
        conf << "per_listener_settings false\n";
        if (user.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            // mosquitto_passwd without -c updates an existing file, so an empty one is created
            // first.
            std::ofstream(dir_ + "/passwd").close();
            const auto r =
                Run({"/usr/bin/mosquitto_passwd", "-b", dir_ + "/passwd", user, password}, "/", "",
                    10000);
            if (r.code != 0) throw std::runtime_error("mosquitto_passwd: " + r.err);
            conf << "allow_anonymous false\npassword_file " << dir_ << "/passwd\n";
        }
        // Flushes the config to disk; Start launches a process that reads it, and buffered lines
        // would be absent from what it sees.
        conf.close();
        Start();
    }
    ~MqttBroker() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    std::string CaFile() const { return dir_ + "/ca.pem"; }
    std::string Url(const std::string& user = "") const {
        return "mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port_);
    }

    // Overwrites pid_, so a running broker must be stopped first or its process could no longer be
    // signalled or reaped.
    void Start() {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = dir_ + "/log";
            // Append mode keeps the log of earlier runs across a Stop and Start.
            freopen(log.c_str(), "a", stdout);
            freopen(log.c_str(), "a", stderr);
            const std::string conf = dir_ + "/mosquitto.conf";
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), nullptr);
            _exit(127);
        }
        // Until it takes connections.
        for (int i = 0; i < 200; ++i) {
            // 200 tries 20 ms apart, about 4 s in all, before giving up.
            if (Accepts()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("mosquitto did not start on port " + std::to_string(port_));
    }
    // Does nothing when no broker runs, so the destructor may follow an explicit Stop. Waiting for
    // the exit means the ports' listener is gone before Start binds them again.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    void MakeCertificates() const {
        std::ofstream(dir_ + "/san.ext") << "subjectAltName=DNS:localhost\n";
        // The order counts: the first step makes the CA, the second the server's key and request,
        // and the third signs that request with the CA and adds the name from san.ext. The
        // relative file names rely on dir_ being handed to Run.
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
             "/CN=dkfstat test CA"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext"},
        };
        // Copied by value, since the program's path is put in front of the arguments.
        for (std::vector<std::string> args : steps) {
            args.insert(args.begin(), "/usr/bin/openssl");
            const auto r = Run(args, dir_, "", 30000);
            if (r.code != 0) throw std::runtime_error("openssl: " + r.err);
        }
    }

    // Binds port 0, reads back the kernel's choice and closes the socket so that the broker can
    // take that port.
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no free port");
        close(s);
        return ntohs(a.sin_port);
    }
    bool Accepts() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    std::string dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
};

// A subscriber to every topic of a broker: the last message of each topic, and whether the
// broker handed it over as retained.
class MqttSubscriber {
public:
    struct Message {
        std::string payload;
        bool retained = false;
    };

    explicit MqttSubscriber(int port, const std::string& user = "",
                            const std::string& password = "") {
        mosquitto_lib_init();
        // A null id makes the library generate one, which it allows with a clean session (true).
        // The last argument comes back to the callbacks as obj, which is how the captureless
        // lambdas reach this object.
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
        // Subscribing here instead of after the connect call means a reconnect subscribes again;
        // with a clean session the broker keeps no subscription. The filter # leaves out topics
        // that begin with $, such as $SYS.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* obj, const mosquitto_message* msg) {
                auto* self = static_cast<MqttSubscriber*>(obj);
                std::lock_guard<std::mutex> lock(self->m_);
                // The payload is not null-terminated, so its length is passed. A later message on
                // the same topic replaces the earlier one.
                self->messages_[msg->topic] = {std::string(static_cast<const char*>(msg->payload),
                                                           static_cast<size_t>(msg->payloadlen)),
                                               msg->retain};
                self->cv_.notify_all();
            });
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("subscriber cannot connect");
        // Started after the callbacks are set, because from here on they run on the library's
        // thread.
        mosquitto_loop_start(mosq_);
    }
    ~MqttSubscriber() {
        // Disconnecting lets the network thread finish, loop_stop then joins it, and only after
        // that may the handle its callbacks use be freed.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Waits until `done` holds of the messages received (5 s at most); the messages then.
    std::map<std::string, Message> WaitFor(
        const std::function<bool(const std::map<std::string, Message>&)>& done,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(m_);
        // done runs with m_ held, so it must not call WaitFor on this object. It is tested before
        // the first sleep, so messages already received count. After a timeout the map is returned
        // as it stands.
        cv_.wait_for(lock, timeout, [&] { return done(messages_); });
        return messages_;
    }
    // Waits until the topic holds that payload.
    bool WaitFor(const std::string& topic, const std::string& payload) {
        const auto got = WaitFor([&](const std::map<std::string, Message>& m) {
            const auto it = m.find(topic);
            return it != m.end() && it->second.payload == payload;
        });
        // Checked again because the map also comes back after a timeout. If "1" was replaced by
        // "2" before the test looked, waiting for "1" gives false.
        const auto it = got.find(topic);
        return it != got.end() && it->second.payload == payload;
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, Message> messages_;
};

}  // namespace dkftest
