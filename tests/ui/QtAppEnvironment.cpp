// One QApplication for the whole test program, in the Fusion style the window program uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// gtest calls SetUp before the first test and TearDown after the last, so every test shares one
// QApplication.
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // This has to come before the QApplication, which may read the variable while starting. A
        // value already set is kept; otherwise the directory gets owner-only rights (0700).
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            const auto dir = std::filesystem::temp_directory_path() / "dkf-ui-tests-runtime";
            std::filesystem::create_directories(dir);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication holds argc by reference and uses argv for its whole life, so both are members
    // declared ahead of app_ and outlive it.
    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
