// For print tests: a GUI application to paint with (offscreen unless the
// environment says otherwise) and what poppler's tools read back from a PDF.
#pragma once

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace znt::test {

// One application for the whole test program, deleted at its end:
//   const auto *const registered = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "desk_print_test";
        static char *argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication *app_ = nullptr;
};

// What a command printed on its standard output, or "" when it failed.
inline std::string commandOutput(const std::string &command) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

inline std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

// The text of one page (1-based) or of all pages (0), in drawing order.
inline std::string pdfText(const std::filesystem::path &pdf, int page = 0) {
    std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return commandOutput("pdftotext -raw -enc UTF-8" + range + " " + quoted(pdf) + " - 2>/dev/null");
}

// A field of pdfinfo's report ("Pages", "Title", "Page size"), trimmed.
inline std::string pdfInfo(const std::filesystem::path &pdf, const std::string &field) {
    std::string info = commandOutput("pdfinfo " + quoted(pdf) + " 2>/dev/null");
    std::size_t at = info.find("\n" + field + ":");
    if (at == std::string::npos && info.rfind(field + ":", 0) == 0) at = 0;
    else if (at == std::string::npos) return "";
    else ++at;
    std::size_t start = info.find_first_not_of(' ', at + field.size() + 1);
    std::size_t end = info.find('\n', at);
    return info.substr(start, end - start);
}

inline int pdfPages(const std::filesystem::path &pdf) { return std::atoi(pdfInfo(pdf, "Pages").c_str()); }

} // namespace znt::test
