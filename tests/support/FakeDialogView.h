// A window for the dialog's logic without a window toolkit: the controls of
// the main dialog's template as plain state, the log window as text with
// "\r\n" line breaks, and records of the boxes and the timer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "DialogView.h"
#include "Resource.h"
#include "WideText.h"

namespace znt::test {

class FakeDialogView : public velcaro::DialogView {
public:
    // State of one control; check holds whatever setCheckState last stored, starting at 0.
    struct Control {
        std::wstring text;
        bool visible = true;
        bool enabled = true;
        int check = 0;
    };

    class FakeLogEdit : public velcaro::LogEdit {
    public:
        int lineCount() const override {
            // One more than the number of separators: empty text counts as one line, and a
            // trailing "\r\n" counts an empty last line.
            int lines = 1;
            for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++lines;
            return lines;
        }
        void deleteFirstLine() override {
            std::size_t at = text.find(L"\r\n");
            // With a single line and no break, nothing is deleted.
            if (at != std::wstring::npos) text.erase(0, at + 2);
        }
        void appendAtEnd(const std::wstring &line) override {
            text += line;
            // Every append sets focused, and nothing here clears it.
            focused = true;
        }
        // Keeps only the last scroll amount, not a running sum.
        void scrollLines(int lines) override { scrolled = lines; }

        // The lines of the window, without their line breaks.
        std::vector<std::wstring> lines() const {
            std::vector<std::wstring> out;
            std::size_t start = 0;
            // A trailing "\r\n" adds no empty entry here, so "a\r\n" gives one line although
            // lineCount() reports two.
            for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", start)) {
                out.push_back(text.substr(start, at - start));
                start = at + 2;
            }
            if (start < text.size()) out.push_back(text.substr(start));
            return out;
        }
        // The texts of the lines, without the "HH:MM:SS " time stamp.
        std::vector<std::wstring> messages() const {
            std::vector<std::wstring> out;
            // Nine characters are eight for HH:MM:SS plus the space; lines shorter than that are
            // kept whole.
            for (const auto &line : lines()) out.push_back(line.size() >= 9 ? line.substr(9) : line);
            return out;
        }
        // The newest message; empty when the window holds none.
        std::wstring lastMessage() const {
            auto all = messages();
            return all.empty() ? std::wstring() : all.back();
        }
        bool contains(const std::wstring &part) const { return text.find(part) != std::wstring::npos; }

        std::wstring text;
        bool focused = false;
        int scrolled = 0;
    };

    FakeDialogView() {
        // Only ids in the template, minus IDC_STATIC, get an entry, so the at() lookups below
        // throw std::out_of_range for any other id.
        for (const auto &c : velcaro::MAIN_DIALOG_CONTROLS) {
            if (c.id == velcaro::IDC_STATIC) continue;
            Control &control = controls[c.id];
            control.visible = c.visible;
            control.text = velcaro::widen(c.caption);
        }
    }

    std::wstring controlText(int id) const override { return controls.at(id).text; }
    void setControlText(int id, const std::wstring &text) override { controls.at(id).text = text; }
    int checkState(int id) const override { return controls.at(id).check; }
    void setCheckState(int id, int state) override { controls.at(id).check = state; }
    void showControl(int id, bool visible) override { controls.at(id).visible = visible; }
    void enableControl(int id, bool enabled) override { controls.at(id).enabled = enabled; }

    // The combo id is ignored: every combo shares one entries list and one selection.
    int comboCount(int) const override { return static_cast<int>(entries.size()); }
    void comboDeleteString(int, int index) override {
        // Keeps selected on the same entry: deleting index 1 while 3 is selected moves the
        // selection to 2, and deleting the selected entry clears it to -1.
        entries.erase(entries.begin() + index);
        if (selected == index) selected = -1;
        else if (selected > index) --selected;
    }
    void comboAppendString(int, const std::wstring &text) override { entries.push_back(text); }
    int comboCurSel(int) const override { return selected; }
    void comboSetCurSel(int, int index) override {
        // Any out-of-range index, -1 included, clears the selection.
        selected = index >= 0 && index < static_cast<int>(entries.size()) ? index : -1;
    }
    std::wstring comboString(int, int index) const override { return entries.at(index); }

    velcaro::LogEdit &logEdit() override { return log; }

    void setTitle(const std::wstring &text) override { title = text; }
    void appendAboutMenuEntry(unsigned command, const std::wstring &text) override {
        menu.emplace_back(command, text);
    }
    // Maps each timer id to its period; setting an id again replaces its period, and killTimer
    // removes the entry.
    void setTimer(int id, int milliseconds) override { timers[id] = milliseconds; }
    void killTimer(int id) override { timers.erase(id); }
    void messageBox(const std::wstring &text) override { boxes.push_back(text); }
    void runAboutBox() override { ++aboutBoxes; }

    // Selects the port entry with that text; false when there is none.
    bool selectPort(const std::wstring &text) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == text) return selected = static_cast<int>(i), true;
        return false;
    }

    std::map<int, Control> controls;
    std::vector<std::wstring> entries;
    int selected = -1;
    FakeLogEdit log;
    std::wstring title;
    std::vector<std::pair<unsigned, std::wstring>> menu;
    std::map<int, int> timers;
    std::vector<std::wstring> boxes;
    int aboutBoxes = 0;
};

} // namespace znt::test
