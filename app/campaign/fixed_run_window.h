// A RunWindow with no window: fields and settings fixed beforehand, every log line kept
// with the moment it was written, message boxes answered at once. For unattended runs,
// benchmarks and tests that drive the engine without widgets.
#pragma once

#include "app/campaign/run_window.h"
#include "app/statuslog/log_lines.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rvx::app {

class FixedRunWindow : public RunWindow {
public:
    using Clock = std::chrono::steady_clock;

    void log(const std::string& line) override {
        logged.emplace_back(Clock::now(), line);
        if (onLog) onLog(line);
    }
    void showMessage(const std::string& text) override {
        messages.push_back(text);
        if (text == statuslog::lines::kRunFinished) finished = true;
    }
    RunFields fields() const override { return runFields; }
    void setFilterDate(const QString& month, const QString& day) override {
        runFields.month = month;
        runFields.day = day;
    }
    RunSettings settings() const override { return runSettings; }
    RunClock clock() const override { return runClock; }
    void setProgress(const RunProgress& p) override { progress = p; }
    void setLocked(bool on) override { locked = on; }
    void setIndicator(bool) override {}
    void enableMessageButtons() override {}
    void closeWindow() override { closed = true; }

    // The log lines alone, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : logged) out.push_back(l.second);
        return out;
    }

    RunFields runFields;
    RunSettings runSettings;
    RunClock runClock{.e1 = "01", .e2 = "01", .e3 = "1405", .saat = "00:00"};

    std::vector<std::pair<Clock::time_point, std::string>> logged;
    std::vector<std::string> messages;
    std::function<void(const std::string&)> onLog;
    RunProgress progress;
    bool locked = false;
    bool finished = false;
    bool closed = false;
};

}  // namespace rvx::app
