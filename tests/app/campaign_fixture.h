// The calling run on the virtual clock: the program started on one simulated line, two
// message files with recognisable samples beside it, groups and members in the real
// database file, and helpers to run the clock and read what the called parties heard.
#pragma once

#include "shell_fixture.h"

#include "group_data.h"

#include "app/statuslog/log_lines.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace rvx::app::test {

using MemberRow = rvx::test::MemberData;

class CampaignTest : public ShellTest {
protected:
    // Sample values that fill the two message files, so what a party heard can be counted.
    static constexpr std::int16_t kStartSample = 1111;
    static constexpr std::int16_t kMainSample = -2222;
    static constexpr int kStartSamples = 4000;  // 0.5 s
    static constexpr int kMainSamples = 8000;   // 1 s

    void SetUp() override;
    void TearDown() override;

    // Adds a group with its member table to the database file (before start()).
    void addGroup(int code, const std::string& name, const std::vector<MemberRow>& members);
    // Starts the program and clears what start-up showed.
    void startProgram();
    // Starts the program with a one-number run to `number` chosen; returns the run header
    // the run will log.
    std::string prepareOneNumber(const std::string& number);

public:
    void chooseOneNumber(const std::string& number);
    void chooseGroup(const std::string& name);
    void chooseAllGroups();
    void setRetry(bool on);
    void setPlays(int plays);
    void setBirthdayFilter(const QString& month, const QString& day);

protected:

    // Presses BitBtn6 and runs the clock until the end-of-run box was shown (or `limit`).
    bool runToEnd(core::Duration limit = core::seconds(600));
    void pressStart();
    bool runUntilLogged(const std::string& line, core::Duration limit = core::seconds(600));

    // The log lines after start-up.
    Strings log() { return ops().logLines(); }
    // The run header as logged now.
    std::string header();
    // Lines of one dial: separator and number line.
    static Strings dial(const std::string& number);
    static Strings joined(std::initializer_list<Strings> parts);

    // How many start-message and main-message samples a party heard.
    int startSamplesHeard(const tapi::sim::CallRecord& call) const;
    int mainSamplesHeard(const tapi::sim::CallRecord& call) const;

    tapi::sim::Line* line = nullptr;
};

}  // namespace rvx::app::test
