// The main window (TForm1): the hub of the program. It owns the phone and voice components,
// the contacts database objects, the calling run's state and timers, and the status log;
// it leads to every page and dialog through the page control and the navigation tree.
#pragma once

#include "ui_main_window.h"

#include "app/campaign/call_report.h"
#include "app/campaign/multi_line_run.h"
#include "app/campaign/calling_run.h"
#include "app/folderlock/folder_lock.h"
#include "app/campaign/run_state.h"
#include "app/campaign/run_window.h"
#include "app/contacts/database.h"
#include "app/contacts/dataset_model.h"
#include "app/records/password_file.h"
#include "foundation/core/form_timer.h"
#include "phone/kdphone.h"
#include "voice/doreroz.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QLabel;

namespace rvx::app {

struct Windows;
class OperationsPage;
class AboutPage;
class GroupDefinitionPage;
class GroupEditingPage;
class BackupPage;
class SecurityPage;

class TForm1 : public QWidget, public RunWindow {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate. `programDir` ends in "/".
    explicit TForm1(const QString& programDir, QWidget* parent = nullptr);
    ~TForm1() override;

    // The other windows, once they all exist.
    void setWindows(Windows* w) { windows_ = w; }
    Windows& windows() { return *windows_; }

    // ---- handlers ----
    void FormCreate();
    // Runs once, after the window is first shown (posted from the show event).
    void FormShow();
    void FormClose();
    void TreeView1Click();
    void SpeedButton6Click();
    void PageControl1Change();
    void Timer4Timer();
    void Timer1Timer();
    void Memo2Enter();
    void SpeedButton1Click();   // help picture
    void SpeedButton2Click();   // line selection
    void SpeedButton31Click();  // pre-call settings
    void DoNotCallButtonClick();

    // ---- web page, update downloads (main_window_web.cpp) ----
    void Button5Click();  // download the latest program package
    void Button6Click();  // download the latest news package
    void Button7Click();  // the web page window
    // The operators' guide (the last node of the help branch) in the web page window.
    void openGuide();

    // ---- used by the pages and the calling run ----
    void log(const std::string& line) override;
    bool runActive() const;
    // Shows `page` (one of the TabSheets) as the navigation does: without a change event.
    void showPage(QWidget* page);
    // Refills the group list boxes from ADOQuery1 (after it was reopened).
    void refreshGroupLists();

    // The password steps of the start-up; `passwordLoad` runs before the splash window,
    // `passwordCheck` after it and returns false when the program must end.
    void passwordLoad();
    bool passwordCheck();

    // Shown once after start-up when the telephone lines file has mistakes.
    void showConfigurationProblems();

    QString ProgramDir;
    // The guide's first page (HTML); set by the program's entry from where it is installed.
    QString GuideFile;
    KDPhone KDPhone1;
    DOReroz DOReroz1;
    contacts::ContactsData db;
    RunState run;

    core::FormTimer Timer4;   // date and clock, 45 s
    core::FormTimer Timer1;   // activity indicator, 650 ms

    Ui::TForm1 ui;
    OperationsPage* operations = nullptr;
    AboutPage* about = nullptr;

    static constexpr int kIndicatorSteps[3] = {11, 34, 57};

    // ---- groups and members, backup and restore, start-up password ----
    // (main_window_records.cpp, main_window_backup.cpp, main_window_password.cpp)
    void BitBtn3Click();      // add a group
    void BitBtn1Click();      // choose the group for member entry
    void BitBtn5Click();      // choose the group for member editing
    // The import and export buttons of the two group pages; `list` is the page's group list.
    void importMembers(QComboBox* list);
    void exportMembers(QComboBox* list);
    void BitBtn4Click();      // delete a group
    void Button3Click();      // the member dates dialog
    void BitBtn2Click();      // save a member (also Enter in Edit7)
    void DBNavigator1Click(); // edit the current member
    void DBNavigator2Click(); // post the edited member
    void DBNavigator3Click(); // delete the current member
    void BitBtn45Click();     // backup
    void BitBtn46Click();     // restore
    void BitBtn15Click();     // set the start-up password
    void BitBtn16Click();     // remove it
    // Entering the group definition page: its boxes emptied, the dates dialog reset.
    void resetEntryPage();

    // The name of the group last chosen with BitBtn1 or BitBtn5.
    QString ChosenGroupName;
    GroupDefinitionPage* groupDefinition = nullptr;  // TabSheet3
    GroupEditingPage* groupEditing = nullptr;        // TabSheet4
    BackupPage* backup = nullptr;                    // TabSheet5
    SecurityPage* security = nullptr;                // TabSheet6

    // ---- the calling run and the message files (main_window_run.cpp) ----
    // The run engine; it sees this window through RunWindow.
    CallingRun campaign{*this, KDPhone1, DOReroz1, db, run};
    // The lines ticked for runs in the line selection dialog; two or more: runs go over
    // them at once through `multiRun` (made at the start of such a run).
    std::vector<int> RunLines;
    std::unique_ptr<MultiLineRun> multiRun;
    // The operations page's rows for the lines of a run over several lines; the seconds
    // column counts on with this timer.
    core::FormTimer TimerLineRows;
    void showLineRows();
    // A run over several lines is going.
    bool multiRunActive() const { return multiRun && multiRun->active(); }
    // Or its calls are still going down after a stop.
    bool multiRunBusy() const { return multiRun && (multiRun->active() || !multiRun->quiet()); }

    void BitBtn6Click();  // start a run
    void BitBtn7Click();  // the operator stops the run
    void KDPhone1CallState(TComponent* Sender, TCallState CallState, int Param1, int Param2, int CallHandle);
    void KDPhone1DigitDetected(TComponent* Sender, char Digit, int CallHandle);
    void KDPhone1BeforeDisconnect(TComponent* Sender, int CallHandle);
    void DOReroz1SoundState(TComponent* Sender, TSoundState State, int BytePosition, int ErrorNumber);
    // Message files: record, stop, play, choose.
    void BitBtn9Click();
    void BitBtn14Click();
    void BitBtn10Click() { resetMessageButtons(); }
    void BitBtn13Click() { resetMessageButtons(); }
    void BitBtn8Click() { resetMessageButtons(); }
    void BitBtn11Click();
    void BitBtn12Click();
    void Button1Click();
    void Button2Click();
    // A message from typed text, in the dialog of its own.
    void SpeakButton1Click();
    void SpeakButton2Click();
    // Stops recording and playback and enables the six message buttons.
    void resetMessageButtons() { campaign.resetMessages(); }

    // ---- the per-call report and the run lock (main_window_calls.cpp) ----
    // Every call attempt of this session's runs, written as "Last Calls.csv" beside
    // "Last Report.txt" when the window closes.
    CallReport calls;
    // Held from the start of a run to its end, so rovanix-run does not dial at the same time.
    folderlock::FolderLock runLock;
    // Starts a run (BitBtn6) once the run lock is taken.
    void startLockedRun();
    void startMultiLineRun();
    // The last run over several lines is over: its report rows are kept, its lines given
    // up and the window's phone takes back the line it lent to it.
    void endMultiLineRun();
    int lentLine_ = -1;
    // The retries and calling hours from the run settings file, read as each run starts.
    RunPolicy runPolicy_;
    // The run is over or was refused: the lock is given back.
    void releaseRunLock() { runLock.release(); }
    void saveCallReport();

    // RunWindow
    void showMessage(const std::string& text) override;
    RunFields fields() const override;
    void setFilterDate(const QString& month, const QString& day) override;
    RunSettings settings() const override;
    RunClock clock() const override;
    void setProgress(const RunProgress& progress) override;
    void setLocked(bool locked) override;
    void setIndicator(bool on) override;
    void enableMessageButtons() override;
    void closeWindow() override { close(); }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildTree();
    // After a dialog opened from the tree has closed (main_window.cpp).
    void settleTree();
    // Wires the run's buttons, fields and component events (main_window_run.cpp).
    void connectRun();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void applyComponentSettings();

    Windows* windows_ = nullptr;
    bool shownOnce_ = false;

    // ---- groups and members, backup and restore, start-up password ----
    void buildRecordPages();
    // The four group lists show one current group: ADOQuery1's current row.
    QList<QComboBox*> groupLists() const;
    void chooseInGroupList(int index);
    void chooseGroup(QComboBox* list, contacts::TADOTable& table, bool filterOff, QLabel* countLabel);
    void setDatesButton(const char* caption, bool tick);
    // After a backup or restore: connects the database again and reopens the group list;
    // with `reportFailure` an engine error goes to the exception handler.
    void reconnectDatabase(bool reportFailure);
    records::StoredPassword password_;
    // The member grids' models; declared after `db`, so they go before their data sets.
    std::unique_ptr<contacts::DataSetModel> entryModel_;
    std::unique_ptr<contacts::DataSetModel> editModel_;
};

}  // namespace rvx::app
