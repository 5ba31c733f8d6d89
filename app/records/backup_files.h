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

#include <QString>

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
    };
    Result result = Result::Done;
    QString file;
    int error = 0;
    contacts::DatabaseCheck check;
};

// Copies the closed database file `database` into the backup set in `folder` (ending in
// "/") with its date line (year/month/day). Both new files are written and synced and the
// database copy is checked before either replaces the earlier set: a database that fails
// the check never replaces an earlier backup.
CopyOutcome backUp(const QString& database, const QString& folder, const QString& dateLine);

// Replaces the closed database file `database` by the backup copy `source`. The copy is
// made beside the database and checked completely first; the database being replaced is
// kept as `database` + kBeforeRestoreSuffix before the copy takes its name.
CopyOutcome restore(const QString& source, const QString& database);

}  // namespace rvx::records
