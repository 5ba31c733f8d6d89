// The main window (TForm1): the hub of the program. It owns the phone and voice components,
// the contacts database objects, the calling run's state and timers, and the status log;
// it leads to every page and dialog through the page control and the navigation tree.
#pragma once

#include "ui_main_window.h"

#include "app/campaign/run_state.h"
#include "app/contacts/database.h"
#include "foundation/core/form_timer.h"
#include "phone/kdphone.h"
#include "voice/doreroz.h"

#include <QString>
#include <QWidget>

#include <string>

namespace rvx::app {

struct Windows;
class OperationsPage;
class AboutPage;

class TForm1 : public QWidget {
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

    // ---- web page, update downloads (main_window_web.cpp) ----
    void Button5Click();  // download the latest program package
    void Button6Click();  // download the latest news package
    void Button7Click();  // the web page window

    // ---- used by the pages and the calling run ----
    void log(const std::string& line);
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

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildTree();
    void applyComponentSettings();

    Windows* windows_ = nullptr;
    bool shownOnce_ = false;
};

}  // namespace rvx::app
