// A main form view that remembers what the form showed, answers its
// questions from a script, and counts its boxes.
#pragma once

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MainFrm.h"

namespace porvan::test {

// Keeps every value the form sets in a public field and answers every query from those fields.
// Tests set up answers and windows beforehand and inspect the fields afterwards, since nothing is
// drawn and no program is run.
class FakeMainFormView : public MainFormView {
public:
    // ---- what the form showed ----
    std::string caption, titleName, pageLabel, clock, statusMsg, statusPort, findConfig, sameCardHint;
    // These starting values are what a test reads when the form never calls the matching setter.
    bool gifVisible = true, gifTurning = true, statusVisible = true, findConfigVisible = false, cardFontApplied = false;
    MainPage page = MainPage::ReadCard;
    CardTexts texts;
    bool photoVisible = false;
    std::string photo;
    bool delayTimer = false;
    int delayInterval = 0;
    // Tests preset this field; configControls returns it until setConfigControls replaces it.
    ConfigControls controls;
    bool keepPanel = true, delayPanel = false, delayFocused = false;
    // Lines in the order they were added; redLines holds the indexes the form marked, and
    // clearTestOutput empties both.
    std::vector<std::string> testLines;
    std::set<int> redLines;
    std::vector<std::string> notices, questions, errors;
    std::deque<int> answers; // the next answers of askQuestion; 1 (OK) when empty
    int aboutShown = 0;
    bool closed = false;
    std::set<std::string> windows; // captions of the other programs' windows
    std::vector<std::string> raised;
    std::vector<std::filesystem::path> started;

    void setCaption(const std::string &t) override { caption = t; }
    void setTitleName(const std::string &t) override { titleName = t; }
    void setPageLabel(const std::string &t) override { pageLabel = t; }
    void setClock(const std::string &t) override { clock = t; }
    void setGifVisible(bool v) override { gifVisible = v; }
    void setGifTurning(bool t) override { gifTurning = t; }
    void setStatusMsg(const std::string &t) override { statusMsg = t; }
    void setStatusPort(const std::string &t) override { statusPort = t; }
    void setStatusVisible(bool v) override { statusVisible = v; }
    void setFindConfig(const std::string &t) override { findConfig = t; }
    void setFindConfigVisible(bool v) override { findConfigVisible = v; }
    void useCardFontIfInstalled() override { cardFontApplied = true; }
    void showPage(MainPage p) override { page = p; }
    void showCardTexts(const CardTexts &t) override { texts = t; }
    // An empty bitmap counts as no photo, so photoVisible becomes false.
    void showPhoto(const std::string &bitmap) override {
        photo = bitmap;
        photoVisible = !bitmap.empty();
    }
    void hidePhoto() override { photoVisible = false; }
    void setSameCardHint(const std::string &t) override { sameCardHint = t; }
    // The flag and the interval are kept apart, so stopDelayTimer clears only the flag and the
    // last interval can still be checked.
    void startDelayTimer(int ms) override {
        delayTimer = true;
        delayInterval = ms;
    }
    void stopDelayTimer() override { delayTimer = false; }
    // Reads back the flag from startDelayTimer and stopDelayTimer, so the form sees the effect of
    // its own calls.
    bool delayTimerActive() const override { return delayTimer; }
    ConfigControls configControls() const override { return controls; }
    void setConfigControls(const ConfigControls &c) override { controls = c; }
    void setKeepPanelEnabled(bool e) override { keepPanel = e; }
    void setDelayPanelEnabled(bool e) override { delayPanel = e; }
    bool delayPanelEnabled() const override { return delayPanel; }
    void focusDelayEdit() override { delayFocused = true; }
    void clearTestOutput() override {
        testLines.clear();
        redLines.clear();
    }
    void addTestLine(const std::string &line) override { testLines.push_back(line); }
    // Any index is stored as given; it is not checked against testLines.
    void markTestLineRed(int line) override { redLines.insert(line); }
    void showNotice(const std::string &t) override { notices.push_back(t); }
    // Records each question even when a scripted answer exists. With answers {2}, the first call
    // returns 2 and every later call returns 1.
    int askQuestion(const std::string &t) override {
        questions.push_back(t);
        if (answers.empty()) return 1;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    void showAbout() override { ++aboutShown; }
    void showError(const std::string &t) override { errors.push_back(t); }
    void closeForm() override { closed = true; }
    // Succeeds only for captions a test put in windows, and only a successful raise is recorded.
    bool raiseWindow(const std::string &c) override {
        if (!windows.count(c)) return false;
        raised.push_back(c);
        return true;
    }
    // Nothing is launched; the path is recorded and success is always reported.
    bool startProgram(const std::filesystem::path &p) override {
        started.push_back(p);
        return true;
    }
};

} // namespace porvan::test
