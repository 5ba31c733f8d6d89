// The do-not-call list: numbers the calling run must never dial, in the table
// `do_not_call` of the contacts database (number, when it was added, why). Numbers are
// kept in their comparable form (phone_number.h), so a number typed with Persian digits,
// blanks or dashes is the number the member tables hold in Latin digits.
//
// Entries another program stored in another form ("555-1231", Persian digits, blanks) are
// compared, found, removed and shown in the comparable form too (at most
// kDoNotCallOtherFormsLimit of them).
//
// Opening a writable database creates the table when it is missing, so a database from an
// older version, or one restored from an older backup, gains an empty list. Where the table
// is missing (a file that could only be read) the list is empty: nothing is skipped.
// Anything else at the list's name (a view) is a list that cannot be read: every call
// throws DatabaseError, as for a table of another shape, and the calling run stops.
// Every value is a bound parameter. Engine errors throw DatabaseError.
#pragma once

#include "app/contacts/database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstddef>
#include <optional>
#include <vector>

class QSqlDatabase;

namespace rvx::contacts {

// Why a number is on the list. Stored as these numbers; never renumber them.
enum class DoNotCallReason { ByHand = 0, ByKey = 1, Imported = 2 };

// The longest number the list takes, in its comparable form: longer than any member number.
inline constexpr int kDoNotCallNumberSize = 20;
// How many entries stored in another form (by another program) a list may hold; a list
// with more cannot be read.
inline constexpr std::size_t kDoNotCallOtherFormsLimit = 100000;

struct DoNotCallEntry {
    QString number;   // comparable form
    QDateTime added;  // UTC, to the second
    DoNotCallReason reason = DoNotCallReason::ByHand;
};

enum class DoNotCallAdd { Added, AlreadyListed, NotANumber };

class DoNotCallList {
public:
    explicit DoNotCallList(TADOConnection& connection) : conn_(connection) {}

    // Whether `number` (as a member table or the operator holds it) is on the list; what the
    // calling run asks just before it dials. A number that is no dialable number is not
    // listed.
    bool Contains(const QString& number) const;
    std::optional<DoNotCallEntry> Find(const QString& number) const;

    // Adds `number`; an empty text, one with letters or one longer than
    // kDoNotCallNumberSize is NotANumber, one listed already (in any script) keeps its
    // first entry and is AlreadyListed.
    DoNotCallAdd Add(const QString& number, DoNotCallReason reason, const QDateTime& when);
    // False when it was not listed.
    bool Remove(const QString& number);

    // The entries whose number holds `fragment` (in any script, blanks and dashes dropped),
    // in number order; every entry for an empty fragment, none for one with letters.
    QVector<DoNotCallEntry> Search(const QString& fragment) const;
    int Count() const;

private:
    // False when there is no list; throws when something other than a table has its name.
    bool tableExists() const;
    struct StoredEntry {
        QVariant key;  // the number as its row stores it
        DoNotCallEntry entry;
    };
    // The entries of `number` (none for a number the list cannot hold).
    std::vector<StoredEntry> stored(const QString& number) const;
    // The entries stored in another form than the comparable one, read once per list object
    // (an import adds many numbers through one; a run asks a new one before each dial).
    const std::vector<StoredEntry>& otherForms() const;
    mutable std::optional<std::vector<StoredEntry>> otherForms_;
    TADOConnection& conn_;
};

// Creates the table when it is missing; for the connection's open.
void createDoNotCallTable(const QSqlDatabase& db);

}  // namespace rvx::contacts
