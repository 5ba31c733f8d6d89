/*
 * Prepares every calling-run test. On top of the shell fixture's start-up it points
 * `RVX_RUN_CONFIG` at a `run.ini` in the test folder, adds one simulated line and writes the start
 * and main message files. Each message file repeats a single sample value, so counting that value
 * in the audio a call heard tells how much of each message reached the party. Groups must be added
 * before `startProgram()`. The `choose*`/`set*` helpers then drive the operations page and
 * settings dialog. `runToEnd` and `runUntilLogged` advance the virtual clock until the end box or
 * a given log line appears.
 */
#include "campaign_fixture.h"

#include "app/forms/precall_settings_dialog.h"
#include "app/texts/texts.h"
#include "wave_files.h"

#include <algorithm>
#include <cstring>

namespace rvx::app::test {

namespace lines = statuslog::lines;

void CampaignTest::SetUp() {
    ShellTest::SetUp();
    ::setenv("RVX_RUN_CONFIG", file("run.ini").c_str(), 1);
    // Every call these tests make goes through this one simulated line; its scripts decide how
    // each number behaves, and its call records are read afterwards.
    line = &tapi::sim::addLine();
    // 4000 samples of 1111: the header puts this at 0.5 s, so the rate is 8000 samples a second.
    rvx::test::writeWave(file("First.wav"), std::vector<std::int16_t>(kStartSamples, kStartSample));
    // 8000 samples of -2222, one second, with a value that can never be mistaken for a
    // start-message sample.
    rvx::test::writeWave(file("Orginal.wav"), std::vector<std::int16_t>(kMainSamples, kMainSample));
}

void CampaignTest::TearDown() {
    // The base fixture is torn down first, while the variable still points at this test's file; it
    // is removed only afterwards.
    ShellTest::TearDown();
    ::unsetenv("RVX_RUN_CONFIG");
}

void CampaignTest::addGroup(int code, const std::string& name, const std::vector<MemberRow>& members) {
    // The group and its members go into the database file in this test's folder, which the program
    // reads when it starts; groups added after `start()` are not promised to appear.
    rvx::test::addGroup(dir() + "Rvx.dll", code, name, members);
}

void CampaignTest::startProgram() {
    start();
    form().PageControl1Change();  // opens the group list, as reaching the page does
    // Cleared so a test sees only the boxes and messages shown after start-up.
    shown().clear();
}

std::string CampaignTest::prepareOneNumber(const std::string& number) {
    startProgram();
    chooseOneNumber(number);
    // Read before start is pressed; the virtual clock has not moved since, so the header matches
    // the one the run will log.
    return header();
}

void CampaignTest::chooseOneNumber(const std::string& number) {
    // Checking this radio button selects the one-number mode before the number goes into its box.
    ops().ui.RadioButton1->setChecked(true);
    ops().ui.shomare->setText(QString::fromStdString(number));
}

void CampaignTest::chooseGroup(const std::string& name) {
    ops().ui.RadioButton2->setChecked(true);
    auto* combo = ops().ui.DBLookupComboBox1;
    // `findText` gives -1 when no entry has that text.
    const int i = combo->findText(QString::fromStdString(name));
    // A failed ASSERT in a helper returns only from this helper, so the calling test goes on and
    // reports its own failures.
    ASSERT_GE(i, 0) << name;
    combo->setCurrentIndex(i);
}

void CampaignTest::chooseAllGroups() { ops().ui.RadioButton3->setChecked(true); }

// The retry check box and the plays track bar sit on the settings dialog (`Form6`), not on the
// operations page.
void CampaignTest::setRetry(bool on) { windows->Form6->ui.CheckBox1->setChecked(on); }
void CampaignTest::setPlays(int plays) { windows->Form6->ui.TrackBar1->setValue(plays); }

void CampaignTest::setBirthdayFilter(const QString& month, const QString& day) {
    // Check box, radio button and both date boxes are all set, so the run filters members by this
    // month and day; the start pads one-digit values to two, "5" becoming "05".
    ops().ui.CheckBox1->setChecked(true);
    ops().ui.RadioButton4->setChecked(true);
    ops().ui.Edit10->setText(month);
    ops().ui.Edit11->setText(day);
}

void CampaignTest::pressStart() { ops().ui.BitBtn6->click(); }

bool CampaignTest::runToEnd(core::Duration limit) {
    pressStart();
    // Returns false when `limit` passes first; the default of 600 s covers runs with several
    // retries.
    return clock().runUntil(
        [&] {
            const auto& m = shown().messages;
            // The run counts as finished only when the end box text is among the shown messages;
            // log lines alone do not end the wait.
            return std::find(m.begin(), m.end(), texts::kRunFinished) != m.end();
        },
        limit);
}

bool CampaignTest::runUntilLogged(const std::string& text, core::Duration limit) {
    return clock().runUntil(
        [&] {
            // The log is read anew on each check, so a line logged at any point before the limit
            // ends the wait.
            const auto l = log();
            return std::find(l.begin(), l.end(), text) != l.end();
        },
        limit);
}

std::string CampaignTest::header() {
    const auto c = form().clock();
    // Built from the window's clock fields in the order e3, e2, e1, joined by '/', plus `saat`,
    // the same way the run formats its first log line.
    return lines::runHeader((c.e3 + "/" + c.e2 + "/" + c.e1).toStdString(), c.saat.toStdString());
}

Strings CampaignTest::dial(const std::string& number) { return {lines::kSeparator, lines::numberLine(number)}; }

// Concatenates the parts in order; an empty part adds nothing, which lets tests build the expected
// log piece by piece.
Strings CampaignTest::joined(std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

namespace {

// Each pair of bytes becomes one 16-bit sample in host byte order; an odd trailing byte is
// dropped, so 7 bytes give 3 samples.
std::vector<std::int16_t> samplesOf(const std::vector<char>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

}  // namespace

int CampaignTest::startSamplesHeard(const tapi::sim::CallRecord& call) const {
    const auto s = samplesOf(line->heardBy(call));
    // Counts only the value written into the start message file, so two full plays give 2 × 4000 =
    // 8000.
    return static_cast<int>(std::count(s.begin(), s.end(), kStartSample));
}

int CampaignTest::mainSamplesHeard(const tapi::sim::CallRecord& call) const {
    const auto s = samplesOf(line->heardBy(call));
    return static_cast<int>(std::count(s.begin(), s.end(), kMainSample));
}

}  // namespace rvx::app::test
