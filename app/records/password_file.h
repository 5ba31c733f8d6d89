// The start-up password file `kms32.dll`: one line, CR LF ended, holding a yescrypt hash
// string from libxcrypt ("$y$" parameters, salt and hash; it always holds a "$", so it is
// never taken for the earlier form). The earlier form, a line of digits holding the
// password itself, is still accepted; setting a password replaces it with a hash.
//
// Where the file lives: the first folder of passwordFolders() that exists is where it is
// written; the first of those folders that holds the file is where it is read and removed.
// The file is written through a temporary file and a rename, mode 0600, so a failed write
// leaves the earlier file as it was. The password itself is never stored or logged.
#pragma once

#include <QString>
#include <QStringList>

namespace rvx::records {

inline constexpr const char* kPasswordFileName = "kms32.dll";

// The user's settings folder (core::configFolder()), then `programDir`; each ends in "/".
QStringList passwordFolders(const QString& programDir);
// The password file to read or remove: the first existing one (whatever stands at the
// name: a folder or a link there is a file that cannot be read, not a missing one); empty
// when there is none.
QString findPasswordFile(const QString& programDir);
// Where a new password file goes: the first existing folder of passwordFolders().
QString passwordWriteFolder(const QString& programDir);

// A stored password as read from its file.
class StoredPassword {
public:
    // Reads `path` (never through a link). A missing file (or an empty `path`), or one
    // holding only blanks and line breaks, is no password. A file that cannot be read is
    // not: unreadable() then gives the errno value, and no answer matches.
    static StoredPassword load(const QString& path);
    bool isSet() const { return !line_.isEmpty() || error_ != 0; }
    int unreadable() const { return error_; }
    // True for the earlier form (the password itself in digits).
    bool isPlainDigits() const;
    // Whether `typed` is the password (its digits taken as Latin ones, however the
    // keyboard typed them).
    bool matches(const QString& typed) const;

private:
    QByteArray line_;
    int error_ = 0;
};

// Writes a password file for `password` into `folder` (a fresh salt each time). 0, or an
// errno value when the file could not be written (the earlier file then stays).
int writePasswordFile(const QString& folder, const QString& password);

// Sets the password as the security page does: writes the file where a new one goes and,
// once that succeeded, removes every file of the earlier form (a password kept in the clear)
// from the other folders, so no readable copy of an old password outlives the new one.
// 0, or the errno of the failed write (nothing is removed then).
int setPassword(const QString& programDir, const QString& password);

// Removes the password file found by the read order (a link there is removed itself, its
// target left alone). 0 also when there was none, or the errno value of the failed removal
// (the password then stays).
int removePassword(const QString& programDir);

}  // namespace rvx::records
