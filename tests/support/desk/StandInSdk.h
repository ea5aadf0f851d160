// A temporary program folder holding our stand-in reader SDK and photo
// decoder, with the SDK's control functions at hand: write a scenario, read
// the call log, hold a call. PORVAN_HOME points at the folder while it lives.
//
//   porvan::test::StandInFolder sdk;
//   sdk.scenario("port.1001 = 1\nreads = A\ncard.A.name = 张三\n");
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CardSdkApi.h"
#include "WorkFolder.h"
#include "cardsdk/CardSdkControl.h"

namespace porvan::test {

// One line of the stand-in's call log.
struct SdkCall {
    // Filled by calls() from one log line of the form function(arguments) = result @thread.
    std::string function, arguments;
    int result = 0;
    long thread = 0;
};

class StandInFolder {
public:
    enum class Sdk { Normal, LacksGetAppAddress, None };

    explicit StandInFolder(Sdk sdk = Sdk::Normal) {
        namespace fs = std::filesystem;
        const fs::path from = PORVAN_STANDIN_DIR;
        if (sdk != Sdk::None) {
            fs::path sdkDir = sdk == Sdk::Normal ? from : fs::path(PORVAN_STANDIN_LACKING_DIR);
            fs::copy_file(sdkDir / CARDSDK_LIBRARY, path() / CARDSDK_LIBRARY);
        }
        fs::copy_file(from / WLTDEC_LIBRARY, path() / WLTDEC_LIBRARY);
        ::setenv("PORVAN_HOME", path().c_str(), 1);
        if (sdk != Sdk::None) {
            // The same instance the program loads, kept loaded so the log
            // outlives the program's handle.
            control_ = ::dlopen((path() / CARDSDK_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!control_) throw std::runtime_error(::dlerror());
            reset();
        }
    }
    ~StandInFolder() {
        if (control_) {
            release();
            ::dlclose(control_);
        }
        ::unsetenv("PORVAN_HOME");
    }
    // A copy would close the same dlopen handle and unset PORVAN_HOME a second time.
    StandInFolder(const StandInFolder &) = delete;
    StandInFolder &operator=(const StandInFolder &) = delete;

    const std::filesystem::path &path() const { return work_.path(); }
    std::filesystem::path file(const std::string &name) const { return path() / name; }
    bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }
    std::string read(const std::string &name) const { return work_.read(name); }
    void write(const std::string &name, const std::string &content) const { work_.write(name, content); }
    void scenario(const std::string &text) const { work_.write(CARDSDK_SCENARIO_FILE, text); }

    void reset() const { fn<cardsdk_standin_reset_fn>("cardsdk_standin_reset")(); }
    std::string logText() const {
        auto log = fn<cardsdk_standin_log_fn>("cardsdk_standin_log");
        // The first call, with no buffer, gives the length, and the string gets one byte more. The
        // second call's return value then sets the final size.
        std::string text(log(nullptr, 0) + 1, '\0');
        text.resize(log(text.data(), text.size()));
        return text;
    }
    std::vector<SdkCall> calls() const {
        std::vector<SdkCall> out;
        std::istringstream in(logText());
        for (std::string line; std::getline(in, line);) {
            SdkCall c;
            // The last ") = " and " @" are used, so parentheses inside the arguments are kept. For
            // example, "InitComm(1001) = 1 @42" gives InitComm, "1001", 1 and 42. Lines missing
            // any marker are skipped, and a result or thread that is not a number throws.
            std::size_t open = line.find('('), eq = line.rfind(") = "), at = line.rfind(" @");
            if (open == std::string::npos || eq == std::string::npos || at == std::string::npos) continue;
            c.function = line.substr(0, open);
            c.arguments = line.substr(open + 1, eq - open - 1);
            c.result = std::stoi(line.substr(eq + 4, at - eq - 4));
            c.thread = std::stol(line.substr(at + 2));
            out.push_back(c);
        }
        return out;
    }
    // The ports of every InitComm, in order.
    std::vector<int> initCommPorts() const {
        std::vector<int> ports;
        for (const auto &c : calls())
            if (c.function == "InitComm") ports.push_back(std::stoi(c.arguments));
        return ports;
    }
    int overlaps() const { return fn<cardsdk_standin_overlaps_fn>("cardsdk_standin_overlaps")(); }
    void hold(int port) const { fn<cardsdk_standin_hold_initcomm_fn>("cardsdk_standin_hold_initcomm")(port); }
    bool waitHeld(int ms) const { return fn<cardsdk_standin_wait_held_fn>("cardsdk_standin_wait_held")(ms) != 0; }
    void release() const { fn<cardsdk_standin_release_fn>("cardsdk_standin_release")(); }

private:
    // The symbol is looked up on every call. Without an SDK handle (Sdk::None), every control
    // method throws, as it does for a missing symbol.
    template <typename Fn> Fn fn(const char *name) const {
        void *p = control_ ? ::dlsym(control_, name) : nullptr;
        if (!p) throw std::runtime_error(std::string("stand-in control missing: ") + name);
        return reinterpret_cast<Fn>(p);
    }

    znt::test::WorkFolder work_;
    void *control_ = nullptr;
};

} // namespace porvan::test
