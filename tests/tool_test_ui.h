// A ToolUi for tests: records every message box and question, answers the
// questions from a script, counts beeps, runs blocked work on a thread of
// its own (as the dialog does) and hands browser starts to a function.
#ifndef VANTOR_TESTS_TOOL_TEST_UI_H
#define VANTOR_TESTS_TOOL_TEST_UI_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tool/tool_ui.h"

struct ToolShown {
    std::string caption;
    std::string text;
    ToolIcon icon;
    bool question;

    bool operator==(const ToolShown& other) const {
        return caption == other.caption && text == other.text && icon == other.icon &&
               question == other.question;
    }
};

inline void PrintTo(const ToolShown& shown, std::ostream* out) {
    static const char* const kIcons[] = {"error", "information", "exclamation"};
    *out << (shown.question ? "question" : "message") << " [" << shown.caption << "] ("
         << kIcons[static_cast<int>(shown.icon)] << ") \"" << shown.text << "\"";
}

inline ToolShown Message(const char* caption, const char* text, ToolIcon icon) {
    return ToolShown{caption, text, icon, false};
}

inline ToolShown Question(const char* caption, const char* text, ToolIcon icon) {
    return ToolShown{caption, text, icon, true};
}

class ScriptedToolUi : public ToolUi {
public:
    explicit ScriptedToolUi(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}

    void Message(const char* caption, const char* text, ToolIcon icon) override {
        shown.push_back(ToolShown{caption, text, icon, false});
    }

    // A question the script has no answer for fails the test and is cancelled.
    bool Ask(const char* caption, const char* text, ToolIcon icon) override {
        shown.push_back(ToolShown{caption, text, icon, true});
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    void Beep() override { ++beeps; }

    void RunBlocked(const std::function<void()>& work) override {
        ++blockedRuns;
        std::thread worker(work);
        worker.join();
    }

    int LaunchUri(const char* uri) override {
        launched.push_back(uri);
        return launcher ? launcher(uri) : kToolLaunchStarted;
    }

    std::vector<ToolShown> shown;
    int beeps = 0;
    int blockedRuns = 0;
    std::vector<std::string> launched;
    std::function<int(const char*)> launcher;

private:
    std::deque<bool> answers_;
};

#endif
