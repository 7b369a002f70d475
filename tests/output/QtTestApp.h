#pragma once
// The Qt application object for a test program, and a helper that runs a command and reads its
// output.
#include <QGuiApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace dkftest {

// The test program's QGuiApplication (offscreen). Started in a suite's SetUpTestSuite and
// stopped in its TearDownTestSuite: Qt must not be torn down by static destructors at exit.
class QtApp {
public:
    static void Start() {
        if (Instance()) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "dkf-output-tests";
        static char* argv[] = {name, nullptr};
        Instance() = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void Stop() { Instance().reset(); }

private:
    static std::unique_ptr<QGuiApplication>& Instance() {
        static std::unique_ptr<QGuiApplication> app;
        return app;
    }
};

// Standard output of a shell command (the test builds it from its own temp paths only).
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    pclose(p);
    return out;
}

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace dkftest
