// Pre-call settings (TForm6): retry once, shut down after the run, how many times the start
// message is played, and the run policy (retries, calling hours, opt-out key, caller ID).
// The run reads the first three live and they are not saved; the policy controls are loaded
// from and saved to the run settings file, which each start reads.
#pragma once

#include "ui_precall_settings_dialog.h"

#include "app/campaign/run_policy.h"

#include <QDialog>

#include <optional>
#include <string>

namespace rvx::app {

class TForm6 : public QDialog {
    Q_OBJECT
public:
    explicit TForm6(QWidget* parent = nullptr);

    bool retryOnce() const { return ui.CheckBox1->isChecked(); }
    bool shutDownAfterRun() const { return ui.CheckBox2->isChecked(); }
    int startMessagePlays() const { return ui.TrackBar1->value(); }

    // Shows the policy the file at `path` holds (a value it cannot read shows its default
    // and stays in the file untouched unless changed here).
    void loadPolicy(const std::string& path);
    // Writes what was changed since loadPolicy to the same file. A value the file cannot
    // hold (no day, equal hours) or a failed write is told in a box; false then.
    bool savePolicy();
    // The policy the controls show; nothing, with the reason, when it cannot be saved.
    std::optional<RunPolicy> policy(std::string* why = nullptr) const;

    void Button1Click();

    Ui::TForm6 ui;

private:
    void showPolicy(const RunPolicy& p);
    bool policyOrTell();
    void reject() override;

    std::string path_;
    RunPolicy loaded_;
};

}  // namespace rvx::app
