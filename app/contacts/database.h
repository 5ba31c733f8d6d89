// The contacts database: one SQLite file holding the table `groups` and one member table
// per group, named by the group's number. The main window works through the data-set
// objects below; no SQL leaves this layer. Every value goes into a statement as a bound
// parameter; the only identifiers ever placed into SQL text are the fixed table `groups`
// and member table names made of decimal digits, checked before use.
//
// Text goes in as the Windows-1256 code page holds it (code_page_text.h): every text a
// field takes, every text Locate compares and the filter date are first mapped to that
// form, so a name typed with the Persian yeh is the name stored with the Arabic one.
//
// Engine errors (a missing table, a refused value, a closed connection) are thrown as
// DatabaseError carrying the engine's message; the caller lets them reach the
// application's exception handler, or catches them where it reports them itself.
#pragma once

#include "app/folderlock/folder_lock.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QSqlDatabase;

struct sqlite3;
struct sqlite3_stmt;

namespace rvx::contacts {

// An error of the engine or of the database file. Its kind says what the operator can do
// about it: for every kind but Other, what() is a Persian sentence that says what happened
// and what to do, then the engine's words on a line of their own (engineText() holds them
// alone); for Other it is the engine's words.
class DatabaseError : public std::runtime_error {
public:
    enum class Kind {
        Other,
        Busy,      // another program is writing the file; the wait for it ran out
        InUse,     // another program holds the file open where this one needs it alone
        ReadOnly,  // the file or its folder cannot be written
        DiskFull,
        Damaged,
    };
    explicit DatabaseError(const QString& message);
    DatabaseError(Kind kind, const QString& engineText);

    Kind kind() const { return kind_; }
    const std::string& engineText() const { return engineText_; }
    // The kind of an engine result code (extended codes are taken by their primary code).
    static Kind kindOfEngineCode(int code);

private:
    Kind kind_ = Kind::Other;
    std::string engineText_;
};

// Another program holds the database where this one needs it (folderlock.h): the message
// is the operator's (Persian) and names that program when the locks tell it.
class DatabaseInUse : public DatabaseError {
public:
    explicit DatabaseInUse(std::optional<folderlock::Program> heldBy);
    std::optional<folderlock::Program> heldBy() const { return heldBy_; }

private:
    std::optional<folderlock::Program> heldBy_;
};
// How long a statement waits for another program's write to end before it fails with
// Kind::Busy. A write of another program (an import of many members) takes seconds; the
// window waits this long, then says another program is writing.
inline constexpr int kBusyWaitMs = 5000;

// The file name of the database beside the program.
inline constexpr const char* kDatabaseFileName = "Rvx.dll";

// Creates the database file as it is delivered: the table `groups` holding the one row
// whose `code` is 0. Writes to a temporary file first and renames it over `path`, so an
// existing file is replaced whole or not at all. Throws DatabaseError on failure.
void createDeliveredDatabase(const QString& path);

// True when `name` can name a member table: one to eighteen ASCII decimal digits.
bool isMemberTableName(const QString& name);

class TDataSet;

// The one connection to the database file. It never creates the file: opening a file that
// does not exist, a symbolic link at its name, or one that is not a contacts database,
// fails. While it is open it holds the folder's database share (folderlock.h): opening is
// refused (DatabaseInUse) while a backup or restore has the database to itself, and no
// backup or restore takes it from an open connection. A file whose owner's write bit is off
// is opened for reading only, also for the superuser: every write then fails. Opening a
// writable file gives every member table the indexes of its date filters (a database from
// an older version gains them), and turns on write-ahead logging with a sync at every
// commit: what a call committed is on disk when it returns. Closing it closes every data
// set on it first.
class TADOConnection {
public:
    explicit TADOConnection(QString databasePath = {});
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    void setDatabasePath(const QString& path);
    QString databasePath() const { return path_; }
    // How long a statement waits for another program's write (kBusyWaitMs unless set).
    void setBusyWaitMs(int ms);

    void Open();
    void Close();
    // Closes every data set, moves everything the write-ahead log holds into the file and
    // closes the connection, so that the file alone is the whole database. Throws
    // DatabaseError, and stays connected, when another connection holds the database open.
    void CloseForCopy();
    // Whether the open connection only reads (the file is read-only).
    bool ReadOnly() const { return readOnly_; }
    bool Connected() const { return connected_; }
    void setConnected(bool on) { on ? Open() : Close(); }

    // For the data sets of this layer.
    QSqlDatabase database() const;
    void attach(TDataSet* ds);
    void detach(TDataSet* ds);

private:
    friend class TTransaction;
    QString path_;
    QString connectionName_;
    folderlock::FolderLock share_;
    bool connected_ = false;
    bool readOnly_ = false;
    int busyWaitMs_ = kBusyWaitMs;
    int transactions_ = 0;  // TTransaction objects open on it
    std::vector<TDataSet*> dataSets_;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a column holds, from its declared type: `int` columns hold integers of the
// engine's long integer range, `varchar(n)` columns text of at most n characters.
// Computed columns (the "ng" and "mx" of the queries) are of unknown type.
enum class TFieldType { ftUnknown, ftString, ftInteger };

struct TFieldDef {
    QString name;
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;  // characters of a text column; 0 otherwise
};

// One column of the current record of a data set (or of the record being inserted or
// edited). Reading an unknown column or writing outside edit or insert state throws.
class TField {
public:
    TField(TDataSet* ds, int index) : ds_(ds), index_(index) {}

    QString FieldName() const;
    TFieldType DataType() const;
    int Size() const;
    QVariant Value() const;
    bool IsNull() const { return Value().isNull(); }
    QString AsString() const { return Value().toString(); }
    qint64 AsInteger() const;

    // Takes the value in the column's type: an integer column takes integers and integer
    // text (blanks around it allowed; empty text is null), a text column takes text up to
    // its size. Anything else throws DatabaseError and leaves the field as it was.
    void setValue(const QVariant& v);
    void setAsString(const QString& s) { setValue(s); }
    void setAsInteger(qint64 n) { setValue(n); }
    void Clear() { setValue(QVariant()); }

private:
    TDataSet* ds_;
    int index_;
};

// A data set with a static cursor: opening it fixes the set of records it walks; records
// inserted through it are added at its end, records deleted through it leave it.
class TDataSet {
public:
    explicit TDataSet(TADOConnection& connection);
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    void Open();
    void Close();
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void setActive(bool on) { on ? Open() : Close(); }
    TDataSetState State() const { return state_; }

    int RecordCount() const;
    // 1-based number of the current record; 0 when there is none.
    int RecNo() const;
    void setRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    QStringList FieldNames() const;
    TField FieldByName(const QString& name);
    // Moves to the first record whose column `name` equals `value`; false (and no move)
    // when there is none.
    bool Locate(const QString& name, const QVariant& value);

    // The position of a column by name (case-insensitive); throws when there is none.
    int FieldIndex(const QString& name) const { return fieldIndex(name); }
    // A value of any record (0-based `index`) without moving the cursor; for views.
    QVariant ValueAt(int index, int fieldIndex);

    // Called after the data set opens, closes, posts or deletes a record.
    int Subscribe(std::function<void()> onChange);
    void Unsubscribe(int id);

    void Insert();
    void Append() { Insert(); }
    void Edit();
    void Post();
    void Cancel();
    void Delete();

protected:
    // What a concrete data set provides.
    virtual void doOpen(QVector<TFieldDef>& fields, int& recordCount) = 0;
    virtual void doClose() {}
    virtual QVector<QVariant> doFetch(int index) = 0;
    virtual void doInsert(const QStringList& fields, const QVector<QVariant>& values);
    virtual void doUpdate(int index, const QStringList& fields, const QVector<QVariant>& values);
    virtual void doDelete(int index);

    TADOConnection& connection() { return conn_; }
    void requireInactive(const char* what) const;

private:
    friend class TField;
    friend class TADOConnection;
    int fieldIndex(const QString& name) const;
    QVariant fieldValue(int index);
    void setFieldValue(int index, const QVariant& v);
    void requireActive() const;
    void requireBrowse(const char* what) const;
    // Every move first posts a record being edited or inserted, as the cursor leaves it.
    void postBeforeMove();
    void load();
    const QVector<QVariant>& current();
    void changed();  // tells the subscribers
    void moveTo(int index);

    // Where the last move left the cursor: on a record, or against the first or the last
    // record after a move that could go no further (or after First or Last).
    enum class Edge { None, Start, End };

    TADOConnection& conn_;
    TDataSetState state_ = TDataSetState::dsInactive;
    QStringList fieldNames_;
    QVector<TFieldDef> fields_;
    int count_ = 0;
    int pos_ = -1;  // index of the current record, -1 when empty
    Edge edge_ = Edge::Start;
    // The current record as last read; empty until a value of it is asked for.
    std::optional<QVector<QVariant>> current_;
    QVector<QVariant> pending_;
    QVector<bool> modified_;
    int cachedIndex_ = -1;  // the record ValueAt read last
    QVector<QVariant> cachedRow_;
    std::vector<std::pair<int, std::function<void()>>> subscribers_;
    int nextSubscriber_ = 0;
};

// A data set over rows of one table selected by a WHERE clause, in row id order. Rows are
// read in pages of kPageRows through one statement prepared at open, and only a few pages
// are kept, so memory follows what is read, not the size of the table.
//
// A set without a WHERE clause is every row up to the largest row id at open, counted at
// open and read by position (a page starts after the last row id of the page before it,
// or is reached by skipping from the nearest page whose start is known). A set with a
// WHERE clause keeps the row ids it selected at open. Either way, records inserted through
// the set are added at its end and records deleted through it leave it; rows another
// writer inserts later are not part of it, and a row deleted behind its back reads empty.
class TRowSet : public TDataSet {
public:
    using TDataSet::TDataSet;
    static constexpr int kPageRows = 32;

protected:
    // The quoted table name, and the WHERE clause with its bound values (empty: all rows).
    virtual QString quotedTable() const = 0;
    virtual QString whereClause(QVariantList& binds) const;

    void doOpen(QVector<TFieldDef>& fields, int& recordCount) override;
    void doClose() override;
    QVector<QVariant> doFetch(int index) override;
    void doInsert(const QStringList& fields, const QVector<QVariant>& values) override;
    void doUpdate(int index, const QStringList& fields, const QVector<QVariant>& values) override;
    void doDelete(int index) override;

private:
    struct Page {
        int first = 0;  // index of its first record
        std::vector<qint64> rowIds = {};
        std::vector<QVector<QVariant>> rows = {};  // empty where a row has gone
    };
    // The row id of the record at `index`, when it is known without reading.
    std::optional<qint64> knownRowId(int index) const;
    qint64 rowIdAt(int index);
    const Page& page(int number);
    Page readKeyedPage(int first);
    Page readRangePage(int number);
    QVector<QVariant> readOneRow(qint64 rowId);
    void forgetFrom(int index);  // positions from `index` on have changed

    int columns_ = 0;
    bool keyed_ = false;               // the set is rowIds_, selected by a WHERE clause
    std::vector<qint64> rowIds_;       // keyed: every record; else those inserted through the set
    int rangeCount_ = 0;               // not keyed: records up to lastRowIdAtOpen_
    qint64 lastRowIdAtOpen_ = 0;
    std::map<int, qint64> pageStartsAfter_;  // not keyed: page number -> row id before it
    std::vector<Page> pages_;          // most recently read last
    std::optional<QSqlQuery> read_;    // prepared once per open
};

// The calling run's date filter on a member table.
enum class DateColumn {
    Birthday,    // tart
    Wedding,     // tarezd
    Contract,    // targ
    Instalment,  // tar1 ... tar12, with the last-instalment date tare
};

struct DateFilter {
    DateColumn column = DateColumn::Instalment;
    // The chosen month/day as "MM/DD"; compared as text with the stored dates.
    QString monthDay;
    // Today's Persian date as year*10000 + month*100 + day; used by Instalment only: a
    // member is kept while its last instalment is today or later.
    qint64 today = 0;
};

// A member table (`ADOTable1`, `ADOTable4`). Its name is a group's number.
class TADOTable : public TRowSet {
public:
    using TRowSet::TRowSet;

    // Throws DatabaseError unless `name` is a member table name (digits only).
    void setTableName(const QString& name);
    QString TableName() const { return table_; }

    void setFilter(const DateFilter& filter);
    std::optional<DateFilter> Filter() const { return filter_; }
    void setFiltered(bool on);
    bool Filtered() const { return filtered_; }

protected:
    QString quotedTable() const override;
    QString whereClause(QVariantList& binds) const override;

private:
    QString table_;
    std::optional<DateFilter> filter_;
    bool filtered_ = false;
};

// The table `groups` (`ADOTable2`): adding a group row, counting the groups.
class TGroupsTable : public TRowSet {
public:
    using TRowSet::TRowSet;

protected:
    QString quotedTable() const override;
};

// The group list (`ADOQuery1`): every row of `groups` but the delivered code-0 row, in
// table order. Its current record is the current group.
class TGroupQuery : public TRowSet {
public:
    using TRowSet::TRowSet;

protected:
    QString quotedTable() const override;
    QString whereClause(QVariantList& binds) const override;
};

// A query answering one row of computed fields.
class TScalarQuery : public TDataSet {
public:
    using TDataSet::TDataSet;

protected:
    virtual QString sql() const = 0;
    void doOpen(QVector<TFieldDef>& fields, int& recordCount) override;
    void doClose() override { row_.clear(); }
    QVector<QVariant> doFetch(int) override { return row_; }

private:
    QVector<QVariant> row_;
};

// `ADOQ`: the next group number, field "ng" (null when `groups` has no rows at all).
class TNextGroupQuery : public TScalarQuery {
public:
    using TScalarQuery::TScalarQuery;

protected:
    QString sql() const override;
};

// `ADOQuery4`: the next member id of a member table, field "mx".
class TNextIdQuery : public TScalarQuery {
public:
    using TScalarQuery::TScalarQuery;
    void setTableName(const QString& name);
    QString TableName() const { return table_; }

protected:
    QString sql() const override;

private:
    QString table_;
};

// `ADOQuery2`: creates the member table of a new group.
class TCreateTableQuery {
public:
    explicit TCreateTableQuery(TADOConnection& c) : conn_(c) {}
    void CreateMemberTable(const QString& name);

private:
    TADOConnection& conn_;
};

// `ADOQuery3`: drops the member table of a deleted group.
class TDropTableQuery {
public:
    explicit TDropTableQuery(TADOConnection& c) : conn_(c) {}
    void DropMemberTable(const QString& name);

private:
    TADOConnection& conn_;
};

// A transaction on the connection, begun when made and rolled back when dropped unless it
// was committed. Inside another one it is a savepoint of it: its rollback undoes only its
// own changes, its commit keeps them for the outer one to commit or roll back.
class TTransaction {
public:
    explicit TTransaction(TADOConnection& connection);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();
    void Rollback();

private:
    TADOConnection& conn_;
    QString name_;  // of its savepoint; empty for the outermost transaction
    bool open_ = false;
};

// Many members added to one member table through one prepared statement, for imports that
// add thousands of rows inside one TTransaction. Values come for every column, in table
// order (kMemberColumns), and are checked as a field checks them: code-page text within
// the column's size, integers in the engine's range. Throws DatabaseError.
//
// With `deferIndexes` (for a table that starts empty) the table's indexes are dropped and
// made again by Finish(): building an index over all rows at once is several times faster
// than keeping sixteen of them up to date row by row. Inside the transaction, a rollback
// brings them back as they were.
// One value of a row given to TMemberAppender: null, an integer, or a text it only looks
// at (the text must outlive the Append call).
class TRowValue {
public:
    TRowValue() = default;
    TRowValue(qint64 n) : kind_(Kind::Integer), integer_(n) {}
    TRowValue(QStringView text) : kind_(Kind::Text), text_(text) {}
    TRowValue(const QString& text) : kind_(Kind::Text), text_(text) {}

    bool isNull() const { return kind_ == Kind::Null; }
    bool isInteger() const { return kind_ == Kind::Integer; }
    qint64 integer() const { return integer_; }
    QStringView text() const { return text_; }
    QVariant toVariant() const;

private:
    enum class Kind { Null, Integer, Text } kind_ = Kind::Null;
    qint64 integer_ = 0;
    QStringView text_;
};

class TMemberAppender {
public:
    TMemberAppender(TADOConnection& connection, const QString& table, bool deferIndexes = false);
    ~TMemberAppender();
    TMemberAppender(const TMemberAppender&) = delete;
    TMemberAppender& operator=(const TMemberAppender&) = delete;
    void Append(const TRowValue* values, qsizetype count);
    // Makes the indexes again; call it before the transaction is committed.
    void Finish();

private:
    TADOConnection& conn_;
    QString table_;
    bool deferred_ = false;
    // The insert, prepared once on the connection's engine handle: binding through the
    // engine itself spares the per-value work of the generic query interface, which is
    // most of an import's time.
    sqlite3* engine_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::optional<qint64> cacheSize_;  // the connection's own, given back at the end
    QVector<TFieldDef> fields_;
    // One row's values as they are bound, and the UTF-8 of its texts in one buffer; both
    // are kept from row to row so that a row allocates nothing.
    struct BoundValue {
        enum class Kind { Null, Integer, Text } kind = Kind::Null;
        qint64 integer = 0;
        std::size_t at = 0, size = 0;  // of the text in utf8_
    };
    std::vector<BoundValue> bound_;
    std::string utf8_;
};

// Calls `each` with the `num` of every member of a member table, in table order, and
// returns the largest `id` (0 for an empty table).
qint64 readMemberNumbers(TADOConnection& connection, const QString& table,
                         const std::function<void(const QString&)>& each);

// The data-set objects of the main window, all on the one connection.
struct ContactsData {
    explicit ContactsData(const QString& databasePath = {})
        : ADOConnection1(databasePath) {}

    TADOConnection ADOConnection1;
    TGroupQuery ADOQuery1{ADOConnection1};
    TNextGroupQuery ADOQ{ADOConnection1};
    TGroupsTable ADOTable2{ADOConnection1};
    TCreateTableQuery ADOQuery2{ADOConnection1};
    TDropTableQuery ADOQuery3{ADOConnection1};
    TNextIdQuery ADOQuery4{ADOConnection1};
    TADOTable ADOTable1{ADOConnection1};
    TADOTable ADOTable4{ADOConnection1};
};

// The columns of a member table in order, with the captions of the member grids
// (`id` has none: it is not shown) and the characters a text column holds.
struct MemberColumn {
    const char* name;
    const char* caption;  // UTF-8
    int size = 0;         // 0: an integer column
};
extern const MemberColumn kMemberColumns[22];

// The value stored in `tare` when no last instalment was entered.
inline constexpr qint64 kNoLastInstalment = 88888888;

// A month/day column's text: the month box, "/", the day box, as typed (an empty date is
// "/"), in its code-page form (Persian digits as Latin ones).
QString monthDayText(const QString& monthBox, const QString& dayBox);
// The `tare` value: year, month and day boxes joined into one number when all three hold
// digits (Persian digits count), else kNoLastInstalment.
qint64 tareValue(const QString& yearBox, const QString& monthBox, const QString& dayBox);

}  // namespace rvx::contacts
