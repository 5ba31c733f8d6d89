// The files of a backup set and of a restore besides the database copy itself (which the
// contacts layer makes): the backup folder "Rovanix Backup", the date file `tarikh.txt`,
// and the write probe `bmn.cnt` that a restore leaves in the backup folder for a moment.
//
// Files are written to a temporary file beside their target, synced and renamed over it,
// so a write that fails (a full disk, a folder that cannot be written) leaves the earlier
// file exactly as it was. A backup set comes from outside (a USB stick): a link among its
// files is never followed, the name itself is replaced, and a linked database copy is not
// read. Functions return 0 or an errno value.
#pragma once

#include "app/contacts/database_check.h"
#include "app/folderlock/folder_lock.h"

#include <QString>

#include <functional>
#include <optional>

namespace rvx::records {

inline constexpr const char* kBackupFolderName = "Rovanix Backup";
inline constexpr const char* kBackupDatabaseName = "RvxBack.cfg";
inline constexpr const char* kBackupDateName = "tarikh.txt";
inline constexpr const char* kProbeName = "bmn.cnt";

// `folder` with a trailing "/" (none is added when it already ends in one, as a root does).
QString withSeparator(const QString& folder);
// The backup set's folder inside the chosen one, ending in "/".
QString backupFolderIn(const QString& chosen);

// Creates `folder` and its missing parents.
int makeFolder(const QString& folder);

// Writes the probe into `folder` and tells whether it is there afterwards.
bool writeProbe(const QString& folder);
void removeProbe(const QString& folder);

// The text of an errno value, for messages.
QString errorText(int error);

// The copy of the replaced database that a restore keeps beside it, so that a restore of
// the wrong (but valid) backup can be undone: the one of the last restore.
inline constexpr const char* kBeforeRestoreSuffix = ".before-restore";

// What a backup or a restore did.
struct CopyOutcome {
    enum class Result {
        Done,
        // The step on `file` failed with `error`; nothing was replaced.
        Failed,
        // The database copy failed its check (`check` says why); nothing was replaced.
        Refused,
        // The backup's database copy is in place but its date file could not be put beside
        // it (`file`, `error`).
        DateFileNotReplaced,
        // Another program holds the database (`heldBy`, when the locks tell); nothing was
        // copied or replaced.
        InUse,
    };
    Result result = Result::Done;
    QString file = {};
    int error = 0;
    contacts::DatabaseCheck check = {};
    std::optional<folderlock::Program> heldBy = {};
};

// Told the bytes copied so far and the total while a database is copied; false stops it.
using CopyProgress = std::function<bool(qint64 done, qint64 total)>;

// Copies the database file `database` into the backup set in `folder` (ending in "/")
// with its date line (year/month/day). The database is taken alone for the copy
// (folderlock::Program::Backup, then contacts::SoleDatabase): InUse while another program
// holds it, and the caller's own connection must be closed. Both new files are written and
// synced and the database copy is checked before either replaces the earlier set: a
// database that fails the check never replaces an earlier backup.
CopyOutcome backUp(const QString& database, const QString& folder, const QString& dateLine,
                   const CopyProgress& progress = {});

// The largest backup copy a restore takes in: far beyond any contacts database (a million
// members take some 200 MiB), and a bound on what an outside file may make the program copy.
inline constexpr qint64 kMaxRestoreBytes = qint64(1) << 30;

// Replaces the database file `database` by the backup copy `source`. A copy larger than
// kMaxRestoreBytes is refused before anything is read; otherwise the copy is made beside the
// database and checked completely first. Only then is the database taken alone
// (folderlock::Program::Restore and contacts::SoleDatabase; InUse while another program
// holds it; the caller's own connection must be closed): the database being replaced is
// kept as `database` + kBeforeRestoreSuffix, its log moved into it, and the copy takes its
// name. No journal file is removed by name.
CopyOutcome restore(const QString& source, const QString& database, const CopyProgress& progress = {});

}  // namespace rvx::records
