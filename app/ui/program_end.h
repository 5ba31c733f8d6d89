// Ending the program the normal way from outside: SIGTERM, SIGINT and the desktop
// session's end close every open box and then the main window, so its close handler
// (which saves the report) runs, also while a modal box is open.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QWidget;

namespace rvx::app {

class QtUiServices;

class ProgramEnd : public QObject {
    Q_OBJECT
public:
    // Installed before the windows are created, so a signal that arrives while the start-up
    // shows a box is not lost.
    explicit ProgramEnd(QtUiServices& ui);
    ~ProgramEnd() override;

    // The main window, once it exists; `saveNow` runs when the session asks the program to
    // save its data.
    void setMainWindow(QWidget* mainWindow, std::function<void()> saveNow);
    // Closes every modal box, then the main window (at once, or as soon as it is set).
    void endNow();
    bool ending() const { return ending_; }

private:
    QtUiServices& ui_;
    QWidget* main_ = nullptr;
    bool ending_ = false;
    std::function<void()> saveNow_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace rvx::app
