#pragma once
// A window program as main() builds it (event pump, Form1 after start-up, its window shown), in
// a fresh working directory, with the error display recording instead of a message box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "ui/GuiSession.h"
#include "ui/MainWindow.h"

namespace dkf::ui {

class UiFixture : public ::testing::Test {
protected:
    void SetUpSession(const GuiOptions& options) {
        home_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("dkf-ui-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        // The session's history store lives in the test's directory.
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        session_ = std::make_unique<GuiSession>(
            options, [this](const std::string& m) { errors_.push_back(m); },
            [] { return EncodeDateTime(2024, 3, 15, 10, 20); });
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    void SetUp() override { SetUpSession(GuiOptions{}); }
    void TearDown() override {
        session_.reset();
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(dir_);
    }

    TForm1& form() { return session_->Form(); }
    MainWindow& window() { return session_->Window(); }
    GuiSession& session() { return *session_; }
    const std::vector<std::string>& errors() const { return errors_; }
    const std::filesystem::path& workDir() const { return dir_; }

    template <class W>
    W* Widget(const TControl& c) {
        W* w = window().Widget<W>(c);
        EXPECT_NE(w, nullptr) << c.Name();
        return w;
    }

    // Files the tests leave for people to look at go to the build directory.
    static QString OutputPath(const std::string& name) {
        return QString::fromStdString((std::filesystem::path(DKF_BINARY_DIR) / name).string());
    }

private:
    std::filesystem::path home_, dir_;
    std::unique_ptr<GuiSession> session_;
    std::vector<std::string> errors_;
};

}  // namespace dkf::ui
