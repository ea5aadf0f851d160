// The application object of the desk's widget tests: offscreen, with a
// runtime folder of its own, and the folder the test started in (its build
// folder) for screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

namespace porvan::test {

inline std::filesystem::path &artefactFolder() {
    static std::filesystem::path folder;
    return folder;
}

class DeskQtEnvironment : public ::testing::Environment {
public:
    explicit DeskQtEnvironment(const char *name) : name_(name) {}
    void SetUp() override {
        artefactFolder() = std::filesystem::current_path();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // A runtime folder of this process alone: the tests run side by side
        // and their window registries must not meet.
        char pattern[] = "/tmp/porvan-xdg-XXXXXX";
        if (mkdtemp(pattern)) {
            runtime_ = pattern;
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        }
        argv_[0] = name_.data();
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
    }

private:
    std::string name_;
    std::string runtime_;
    int argc_ = 1;
    char *argv_[2] = {nullptr, nullptr};
    QApplication *app_ = nullptr;
};

} // namespace porvan::test
