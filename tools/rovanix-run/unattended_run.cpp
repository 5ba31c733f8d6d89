#include "unattended_run.h"

#include "app/campaign/component_settings.h"
#include "app/contacts/database_files.h"
#include "app/contacts/persian_calendar.h"
#include "app/programfolder/program_folder.h"
#include "app/texts/import_texts.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "app/statuslog/status_log_file.h"
#include "foundation/core/scheduler.h"
#include "tools/common/usage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QLocale>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace rvx::run {

namespace {

// How long a stopped run waits for its call to go down before it writes its files.
constexpr auto kHangupWait = std::chrono::seconds(10);
// A run with no call on the line and no next dial pending for this long is stalled: a dial
// request the line accepted and then failed (the phone gives up on a request after 10 s)
// leaves the engine waiting for the operator's stop.
constexpr auto kStallAfter = std::chrono::seconds(30);

void writeOut(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

QString say(const char* source) { return tools::localText("rovanix-run", source); }
QString fromLocal(const char* text) { return QString::fromLocal8Bit(text); }

}  // namespace

UnattendedRun::UnattendedRun(RunOptions options) : o_(std::move(options)) {
    progressOnTerminal_ = ::isatty(STDERR_FILENO) == 1;
    // Without --program-dir: the main program's folder for this user (its own folder, or the
    // user's folder when installed system-wide).
    if (o_.programDir.isEmpty()) layout_ = app::currentProgramLayout();
    programDir_ = o_.programDir.isEmpty() ? layout_.programDir : absolute(o_.programDir);
    if (!programDir_.endsWith(u'/')) programDir_ += u'/';
    db_.ADOConnection1.setDatabasePath(programDir_ + QString::fromUtf8(contacts::kDatabaseFileName));
    month_ = o_.month;
    day_ = o_.day;
}

UnattendedRun::~UnattendedRun() {
    phone_.OnCallState = nullptr;
    phone_.OnBeforeDisconnect = nullptr;
    phone_.OnDigitDetected = nullptr;
    phone_.OnLineState = nullptr;
    voice_.OnSoundState = nullptr;
}

// ---- RunWindow ----

void UnattendedRun::log(const std::string& line) {
    lines_.push_back(line);
    endProgressLine();
    writeOut(stdout, line);
}

void UnattendedRun::showMessage(const std::string& text) {
    endProgressLine();
    writeOut(stderr, text);
}

void UnattendedRun::refuse(const QString& text) { showMessage(("rovanix-run: " + text).toStdString()); }

app::RunFields UnattendedRun::fields() const {
    app::RunFields f;
    f.startMessage = startFile_;
    f.mainMessage = mainFile_;
    f.number = o_.number;
    f.mode = o_.target == Target::Number ? app::RunMode::OneNumber
             : o_.target == Target::Group ? app::RunMode::OneGroup
                                          : app::RunMode::AllGroups;
    f.groupName = o_.group;
    f.filterOn = o_.filterOn;
    f.filterColumn = o_.filterColumn;
    f.month = month_;
    f.day = day_;
    return f;
}

void UnattendedRun::setFilterDate(const QString& month, const QString& day) {
    month_ = month;
    day_ = day;
}

app::RunSettings UnattendedRun::settings() const {
    // No one is at the screen to be left with a computer shutting down under them.
    return app::RunSettings{
        .retryOnce = o_.retry, .shutDownAfterRun = false, .startMessagePlays = o_.replays, .policy = o_.policy};
}

app::RunClock UnattendedRun::clock() const {
    const auto t = contacts::PersianToday(QDateTime::currentDateTime(), QLocale());
    return app::RunClock{.e1 = t.e1, .e2 = t.e2, .e3 = t.e3, .saat = t.saat};
}

void UnattendedRun::setProgress(const app::RunProgress& p) {
    if (!progressOnTerminal_ || p.b1.isEmpty()) return;
    const std::string text = "\r\033[K" + p.b1.toStdString() + "  " + p.b2.toStdString() + "/" + p.b3.toStdString();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    progressShown_ = true;
}

void UnattendedRun::endProgressLine() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", stderr);
    progressShown_ = false;
}

void UnattendedRun::setLocked(bool locked) {
    if (locked) started_ = true;
    else if (started_) ended_ = true;
}

// ---- the run ----

bool UnattendedRun::resolveFiles() {
    // As the window proposes them: the recorded messages beside the program when they exist;
    // without them the run refuses with the window's own message.
    auto pick = [&](const QString& given, const char* defaultName, QString& out) {
        if (given.isEmpty()) {
            const QString d = programDir_ + QString::fromUtf8(defaultName);
            if (QFileInfo::exists(d)) out = d;
            return true;
        }
        const QFileInfo f(given);
        if (!f.isFile() || !f.isReadable()) {
            refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "cannot read the message file %1")).arg(given));
            return false;
        }
        out = f.absoluteFilePath();
        return true;
    };
    // A message given as text is spoken for this run, into a folder of its own.
    auto resolve = [&](const std::optional<QString>& text, const QString& given, const char* name,
                       const char* which, QString& out) {
        if (!text) return pick(given, name, out);
        QString error;
        out = typed_.make(*text, name, error);
        if (out.isEmpty()) refuse(say(which).arg(error));
        return !out.isEmpty();
    };
    if (!resolve(o_.startText, o_.startFile, app::texts::kStartMessageFile,
                 QT_TRANSLATE_NOOP("rovanix-run", "the start message text: %1"), startFile_) ||
        !resolve(o_.mainText, o_.mainFile, app::texts::kMainMessageFile,
                 QT_TRANSLATE_NOOP("rovanix-run", "the main message text: %1"), mainFile_)) {
        return false;
    }
    if (QString& confirmation = o_.policy.optOut.confirmation; !confirmation.isEmpty()) {
        const QFileInfo f(confirmation);
        if (!f.isFile() || !f.isReadable()) {
            refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "cannot read the message file %1")).arg(confirmation));
            return false;
        }
        confirmation = f.absoluteFilePath();
    }
    // The database's own files are neither messages nor outputs: written over, it would be
    // lost; read beside the open connection, the close would drop the engine's locks.
    const QString database = db_.ADOConnection1.databasePath();
    for (const QString& file : {startFile_, mainFile_, o_.policy.optOut.confirmation, o_.logFile, o_.reportFile}) {
        if (!file.isEmpty() && contacts::isDatabaseFileOf(database, absolute(file))) {
            refuse(QString::fromUtf8(app::texts::kDatabaseFileChosen) + u' ' + file);
            return false;
        }
    }
    // The log and the report are the run's only record: a folder they cannot go to is found
    // out before anyone is called.
    for (const QString& out : {o_.logFile, o_.reportFile}) {
        if (out.isEmpty()) continue;
        const QFileInfo folder(QFileInfo(absolute(out)).absolutePath());
        if (!folder.isDir() || !folder.isWritable()) {
            refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "cannot write into the folder of %1")).arg(out));
            return false;
        }
    }
    return true;
}

bool UnattendedRun::openDatabase() {
    const QString path = db_.ADOConnection1.databasePath();
    if (!QFileInfo(path).isFile()) {
        refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "no database %1")).arg(path));
        return false;
    }
    try {
        db_.ADOConnection1.Open();
        db_.ADOQuery1.Open();
    } catch (const std::exception& e) {
        refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "cannot open the database %1: %2")).arg(path, QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool UnattendedRun::chooseGroup() {
    if (o_.target != Target::Group) return true;
    // The group list's current record is the group the run calls.
    if (!db_.ADOQuery1.Locate(QStringLiteral("gname"), o_.group)) {
        refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "no group named \"%1\"")).arg(o_.group));
        return false;
    }
    return true;
}

bool UnattendedRun::activateLine() {
    std::vector<int> ids = o_.lines;
    if (o_.allLines) {
        for (int id = 0, n = phone_.NumberOfLines(); id < n; ++id) ids.push_back(id);
    }
    if (ids.size() > 1) return activateLines(ids);
    const int line = ids.empty() ? o_.line : ids.front();
    app::applyComponentSettings(phone_, voice_);
    if (phone_.LineActive(line, true) != 0) {
        log(statuslog::lines::kModemActivationFailed);
        showMessage(app::texts::kModemActivationFailed);
        return false;
    }
    std::wstring name;
    phone_.GetLineName(line, name);
    lineName_ = QString::fromStdWString(name);
    return true;
}

bool UnattendedRun::activateLines(const std::vector<int>& ids) {
    multi_ = std::make_unique<app::MultiLineRun>(*this, db_, state_);
    multi_->onCallEvent = [this](const app::CallEvent& e) { report_.record(e); };
    const std::vector<int> failed = multi_->activate(ids);
    if (!failed.empty()) {
        std::string text = app::texts::kLinesNotActivated;
        for (const int id : failed) text += "\n" + std::to_string(id);
        showMessage(text);
    }
    if (multi_->lineCount() == 0) {
        log(statuslog::lines::kModemActivationFailed);
        return false;
    }
    return true;
}

bool UnattendedRun::idle() const {
    // A run waiting for its hours or a later retry is not stalled.
    if (multi_) return multi_->quiet() && !multi_->waiting();
    return phone_.NumberOfActiveCalls() == 0 && !engine_.Timer12.Enabled() && !engine_.TimerWait.Enabled();
}

void UnattendedRun::bindEvents() {
    engine_.bindEvents();
    engine_.OnCallEvent = [this](app::CallEvent e) {
        e.line = lineName_;
        report_.record(e);
        // A dial the line refused leaves the run waiting for the operator's stop; with no
        // one at the screen the run stops at once.
        if (e.kind == app::CallEvent::Kind::Ended && e.outcome == app::CallOutcome::DialFailed) stalled_ = true;
    };
    // A line that closed itself (its modem went away) can place no more calls: the run
    // stops at once, as after a failed dial.
    phone_.OnLineState = [this](TComponent*, TLineState s, int byService) {
        if (s != lsDeactivated || byService != 0) return;
        engine_.LineLost();
        refuse(say(QT_TRANSLATE_NOOP("rovanix-run", "the line closed itself (its message above says why)")));
        lineClosed_ = true;
        stalled_ = true;
    };
}

void UnattendedRun::stopRun() {
    if (multi_) {
        multi_->BitBtn7Click();
        // Every line's call goes down and its lines reach the log before the files are written.
        core::Scheduler::instance().runRealUntil([this] { return multi_->quiet(); }, kHangupWait);
        return;
    }
    engine_.BitBtn7Click(app::StopSender::BitBtn7);
    // The hang-up completes on the line; the files are written once no call is left up.
    // A line that closed itself has taken its call with it: nothing to wait for.
    if (lineClosed_) return;
    core::Scheduler::instance().runRealUntil([this] { return phone_.NumberOfActiveCalls() == 0; }, kHangupWait);
}

bool UnattendedRun::writeOutputs() {
    report_.finish();
    bool ok = true;
    if (!o_.logFile.isEmpty()) {
        const auto saved = statuslog::saveLog(o_.logFile.toStdString(), lines_);
        if (!saved.ok) {
            refuse(QString::fromStdString(saved.error));
            ok = false;
        }
    }
    if (!o_.reportFile.isEmpty()) {
        const std::string path = o_.reportFile.toStdString();
        const std::string error = report_.save(path);
        if (!error.empty()) {
            refuse(QString::fromStdString(error));
            ok = false;
        }
    }
    return ok;
}

int UnattendedRun::execute() {
    QString failedPath;
    if (const int error = app::prepareProgramFolder(layout_, &failedPath); error != 0) {
        refuse(app::programFolderFailure(error, failedPath));
        return kRefused;
    }
    if (const int error = lock_.claim(programDir_, folderlock::Program::Run).error; error != 0) {
        refuse(error == EWOULDBLOCK ? QString::fromUtf8(app::texts::kRunLocked)
                                    : say(QT_TRANSLATE_NOOP("rovanix-run", "cannot lock %1: %2"))
                                          .arg(folderlock::lockFile(programDir_), fromLocal(std::strerror(error))));
        return kRefused;
    }
    app::removeLeftovers(programDir_);
    if (!resolveFiles() || !openDatabase() || !chooseGroup() || !activateLine()) return kRefused;
    bindEvents();

    try {
        if (multi_) multi_->BitBtn6Click();
        else engine_.BitBtn6Click();
    } catch (const std::exception& e) {
        refuse(QString::fromUtf8(e.what()));
        return kRefused;
    }
    // The engine refused with one of its messages: nothing was dialled.
    if (!started_) return kRefused;

    // (When the first dial already failed, the loop ends at once.)
    auto& scheduler = core::Scheduler::instance();
    QTimer watch;
    auto idleSince = std::chrono::steady_clock::now();
    QObject::connect(&watch, &QTimer::timeout, [this, &idleSince] {
        const auto now = std::chrono::steady_clock::now();
        if (!idle()) idleSince = now;
        else if (now - idleSince >= kStallAfter) stalled_ = true;
    });
    watch.start(1000);
    try {
        // Every flag here is set by an event the loop handles (the engine's lock, a call's
        // end, the stall watch's tick, a signal through its pipe), so the loop sleeps until
        // one comes instead of checking a hundred times a second.
        scheduler.runRealUntil([this] { return ended_ || stopRequested_ || stalled_; },
                               std::chrono::hours(24 * 365), core::Duration::zero());
    } catch (const std::exception& e) {
        // An engine error (a member table that cannot be read) ends the run: the calls made so
        // far are still written down.
        refuse(QString::fromUtf8(e.what()));
        stopRun();
        writeOutputs();
        return kRefused;
    }
    const bool stopped = !ended_;
    if (stopped) stopRun();
    endProgressLine();
    const bool written = writeOutputs();
    if (stopped) return stopRequested_ ? kStopped : kStalled;
    // A do-not-call list that could not be read ended the run before anyone else was called.
    const bool listFailed = multi_ ? multi_->listUnreadable() : engine_.listUnreadable();
    return written && !listFailed ? kFinished : kRefused;
}

}  // namespace rvx::run
