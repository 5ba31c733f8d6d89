// The files of a backup set and of a restore besides the database copy itself (which the
// contacts layer makes): the backup folder "Rovanix Backup", the date file `tarikh.txt`,
// and the write probe `bmn.cnt` that a restore leaves in the backup folder for a moment.
//
// Files are written to a temporary file beside their target, synced and renamed over it,
// so a write that fails (a full disk, a folder that cannot be written) leaves the earlier
// file exactly as it was. Functions return 0 or an errno value.
#pragma once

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

// Writes the date file into `folder`: year "/" month "/" day, CR LF.
int writeDateFile(const QString& folder, const QString& year, const QString& month, const QString& day);

// Writes the probe into `folder` and tells whether it is there afterwards.
bool writeProbe(const QString& folder);
void removeProbe(const QString& folder);

// The text of an errno value, for messages.
QString errorText(int error);

}  // namespace rvx::records
