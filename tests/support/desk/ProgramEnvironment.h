// The environment the desk program runs in as a test's child: this
// process's own, with the program folder and Qt's offscreen platform set.
#pragma once

#include <string>
#include <vector>

extern char **environ;

namespace porvan::test {

// Holds the texts that envp() points into.
class ProgramEnvironment {
public:
    explicit ProgramEnvironment(const std::string &home) {
        entries_ = {"PORVAN_HOME=" + home, "QT_QPA_PLATFORM=offscreen"};
        for (char **e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("PORVAN_HOME=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
                entries_.push_back(entry);
        }
        for (auto &e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    char **envp() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char *> pointers_;
};

} // namespace porvan::test
