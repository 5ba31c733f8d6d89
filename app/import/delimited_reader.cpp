// Delimited text: records ended by CR LF, LF or CR; fields between separators; a field
// that begins with a double quote runs to the closing quote, separators and line breaks
// included, with a doubled quote standing for one.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/text_decoder.h"


#include <algorithm>
#include <array>

namespace rvx::import {

namespace {

constexpr qint64 kChunk = 1 << 16;
// Lines looked at to find the separator.
constexpr int kSeparatorSampleLines = 50;

QChar separatorChar(Separator s) {
    switch (s) {
    case Separator::Semicolon: return u';';
    case Separator::Tab: return u'\t';
    case Separator::Comma:
    case Separator::Detect: break;
    }
    return u',';
}

// The separator found most often outside quotes on the most of the first lines; a comma
// when none is found (a file of one column).
Separator detectSeparator(const QString& sample) {
    constexpr std::array<Separator, 3> candidates{Separator::Comma, Separator::Semicolon, Separator::Tab};
    std::array<int, 3> linesWith{}, total{};
    std::array<int, 3> inLine{};
    bool quoted = false;
    int lines = 0;
    auto endLine = [&] {
        for (std::size_t i = 0; i < 3; ++i) {
            if (inLine[i] > 0) ++linesWith[i];
            total[i] += inLine[i];
            inLine[i] = 0;
        }
        ++lines;
    };
    for (QChar c : sample) {
        if (lines >= kSeparatorSampleLines) break;
        if (c == u'"') quoted = !quoted;
        if (quoted) continue;
        if (c == u'\n') endLine();
        for (std::size_t i = 0; i < 3; ++i)
            if (c == separatorChar(candidates[i])) ++inLine[i];
    }
    endLine();
    std::size_t best = 0;
    for (std::size_t i = 1; i < 3; ++i)
        if (linesWith[i] > linesWith[best] || (linesWith[i] == linesWith[best] && total[i] > total[best]))
            best = i;
    return linesWith[best] > 0 ? candidates[best] : Separator::Comma;
}

// A field a CSV export made inert: a leading apostrophe before what a spreadsheet would take
// for a formula (see csvField). The apostrophe is dropped, so the export reads back exact.
void dropInertMark(QString& field) {
    if (field.size() < 2 || field[0] != u'\'') return;
    qsizetype i = 1;
    while (i < field.size() && field[i] == u'\'') ++i;
    if (i < field.size() && startsLikeFormula(field[i])) field.remove(0, 1);
}

class DelimitedText final : public TableSource {
public:
    DelimitedText(std::shared_ptr<InputFile> file, Encoding encoding, std::shared_ptr<ReadGuard> guard)
        : file_(std::move(file)), guard_(std::move(guard)), decoder_(encoding) {
        kind_ = FileKind::Text;
        encoding_ = encoding;
    }

    // The first characters, for finding the separator; they stay in the buffer.
    QString sample() {
        while (buffer_.size() - at_ < kChunk && fill()) {
        }
        return buffer_.mid(at_);
    }

    void setSeparator(Separator s) {
        separator_ = s;
        sep_ = separatorChar(s);
    }

    bool next(Row& row) override {
        for (;;) {
            if (!error_.isEmpty()) return false;
            const bool any = readRecord(row);
            if (!error_.isEmpty()) return false;
            if (!any) return false;
            for (const Cell& c : row.cells)
                if (!c.text.isEmpty()) return true;
        }
    }

    bool rewind() override {
        error_.clear();
        if (guard_->stopped()) {
            error_ = QString::fromUtf8(app::texts::kImportCancelled);
            return false;
        }
        decoder_ = TextDecoder(encoding_);
        buffer_.clear();
        bad_.clear();
        badHead_ = 0;
        base_ = 0;
        at_ = 0;
        offset_ = 0;
        ended_ = false;
        record_ = 0;
        line_ = 1;
        return true;
    }

    bool stopped() const override { return guard_->stopped(); }
    qint64 position() const override { return offset_; }
    qint64 size() const override { return file_->size(); }

private:
    // More characters into the buffer; false at the end of the file or on an error.
    bool fill() {
        if (!error_.isEmpty()) return false;
        if (at_ > 0 && at_ >= buffer_.size() / 2) {
            buffer_.remove(0, at_);
            base_ += at_;
            at_ = 0;
            bad_.erase(bad_.begin(), bad_.begin() + qsizetype(badHead_));
            badHead_ = 0;
        }
        const qsizetype from = buffer_.size();
        std::vector<qsizetype> bad;
        // A piece may end inside a character: read on until one is whole.
        while (buffer_.size() == from && !ended_) {
            if (!guard_->read(kChunk)) {
                error_ = QString::fromUtf8(app::texts::kImportCancelled);
                return false;
            }
            chunk_.resize(kChunk);
            const qint64 n = file_->read(offset_, chunk_.data(), kChunk);
            if (n < 0) {
                error_ = QString::fromUtf8(app::texts::kDamagedContent);
                return false;
            }
            if (n == 0) {
                ended_ = true;
                decoder_.finish(buffer_, bad);
            } else {
                offset_ += n;
                decoder_.decode(QByteArrayView(chunk_.constData(), n), buffer_, bad);
            }
        }
        for (qsizetype i : bad) bad_.push_back(base_ + i);
        if (decoder_.sawNul()) error_ = QString::fromUtf8(app::texts::kNotATable);
        return error_.isEmpty() && buffer_.size() > from;
    }

    bool peek(QChar& c) {
        while (at_ >= buffer_.size())
            if (!fill()) return false;
        c = buffer_[at_];
        return true;
    }

    // One record into `row`; false at the end of the file (nothing read) or on an error.
    // The row's cells keep their memory from record to record; runs of plain characters
    // are copied at once.
    bool readRecord(Row& row) {
        QChar c;
        if (!peek(c)) return false;
        if (++record_ > kMaxRows) {
            error_ = QString::fromUtf8(app::texts::kLimitRows).arg(kMaxRows);
            return false;
        }
        row.number = record_;
        const qint64 startLine = line_;
        qsizetype cells = 0;  // fields ended so far (at most kMaxColumns are kept)
        qint64 fields = 0;    // and all of them
        QString* field = nullptr;
        bool fieldBad = false;   // the field holds bytes the encoding does not have
        qsizetype dropped = 0;   // length of a field beyond the columns kept
        bool quoted = false;     // inside a quoted field
        bool wasQuoted = false;  // the field began with a quote
        auto openField = [&] {
            if (cells < kMaxColumns) {
                if (cells == row.cells.size()) row.cells.emplace_back();
                field = &row.cells[cells].text;
                field->truncate(0);
            } else {
                field = nullptr;
                dropped = 0;
            }
            fieldBad = false;
            wasQuoted = false;
        };
        auto closeField = [&] {
            if (cells >= kMaxColumns) return;
            Cell& cell = row.cells[cells];
            dropInertMark(*field);
            cell.kind = field->isEmpty() ? CellKind::Empty : CellKind::Text;
            cell.badBytes = fieldBad;
            ++cells;
        };
        // Characters [from, from + n) of the buffer into the field; false past the limit.
        auto append = [&](qsizetype from, qsizetype n) {
            const qint64 length = (field ? field->size() : dropped) + n;
            if (length > kMaxCellChars) {
                error_ = QString::fromUtf8(app::texts::kLimitCellAtRow).arg(kMaxCellChars).arg(record_);
                return false;
            }
            while (badHead_ < bad_.size() && bad_[badHead_] < base_ + from + n) {
                if (bad_[badHead_] >= base_ + from) fieldBad = true;
                ++badHead_;
            }
            if (field) field->append(buffer_.constData() + from, n);
            else dropped = length;
            return true;
        };
        openField();
        for (;;) {
            if (at_ >= buffer_.size() && !fill()) break;
            if (at_ >= buffer_.size()) break;
            const QChar* from = buffer_.constData() + at_;
            const QChar* end = buffer_.constData() + buffer_.size();
            const QChar* stop = from;
            if (quoted) {
                for (; stop != end && *stop != u'"'; ++stop)
                    if (*stop == u'\n') ++line_;
            } else {
                while (stop != end && *stop != sep_ && *stop != u'"' && *stop != u'\r' && *stop != u'\n') ++stop;
            }
            if (!append(at_, stop - from)) return false;
            at_ += stop - from;
            if (stop == end) continue;
            c = *stop;
            ++at_;
            if (quoted) {  // at a quote: a doubled one stands for one, else the field's end
                QChar n;
                if (peek(n) && n == u'"') {
                    if (!append(at_, 1)) return false;
                    ++at_;
                } else {
                    quoted = false;
                }
            } else if (c == u'"') {
                if ((field ? field->isEmpty() : dropped == 0) && !wasQuoted) quoted = wasQuoted = true;
                else if (!append(at_ - 1, 1)) return false;
            } else if (c == sep_) {
                closeField();
                if (++fields >= kMaxFields) {
                    error_ = QString::fromUtf8(app::texts::kLimitFields).arg(kMaxFields).arg(record_);
                    return false;
                }
                openField();
            } else {  // the end of the line
                QChar n;
                if (c == u'\r' && peek(n) && n == u'\n') ++at_;
                ++line_;
                break;
            }
        }
        if (!error_.isEmpty()) return false;
        if (quoted) {
            error_ = QString::fromUtf8(app::texts::kOpenQuote) + u' ' + QString::number(startLine);
            return false;
        }
        closeField();
        row.cells.resize(cells);
        return true;
    }

    std::shared_ptr<InputFile> file_;
    std::shared_ptr<ReadGuard> guard_;
    TextDecoder decoder_;
    QByteArray chunk_;
    QString buffer_;
    std::vector<qint64> bad_;  // characters standing for bad bytes, counted from the file's start
    std::size_t badHead_ = 0;  // the first of them not yet passed
    qint64 base_ = 0;          // characters dropped from the buffer's front so far
    qsizetype at_ = 0;
    qint64 offset_ = 0;        // bytes read
    bool ended_ = false;
    qint64 record_ = 0;
    qint64 line_ = 1;
    QChar sep_ = u',';
};

}  // namespace

std::unique_ptr<TableSource> openDelimitedText(std::shared_ptr<InputFile> file, const ReadOptions& options,
                                               std::shared_ptr<ReadGuard> guard, QString& error) {
    if (file->size() > kMaxTableBytes) {
        error = QString::fromUtf8(app::texts::kLimitFile).arg(kMaxTableBytes);
        return nullptr;
    }
    const DetectedEncoding found = detectEncoding(*file, *guard);
    if (found.stopped) {
        error = QString::fromUtf8(app::texts::kImportCancelled);
        return nullptr;
    }
    if (found.readError) {
        error = QString::fromUtf8(app::texts::kFileMissing);
        return nullptr;
    }
    const Encoding encoding = options.encoding == Encoding::Detect ? found.encoding : options.encoding;
    if (found.binary && encoding != Encoding::Utf16) {
        error = QString::fromUtf8(app::texts::kNotATable);
        return nullptr;
    }
    // UTF-8 chosen for a file that is plainly in another encoding: every row would be lost.
    if (encoding == Encoding::Utf8 && !found.mostlyUtf8 && !found.bom) {
        error = QString::fromUtf8(app::texts::kWrongEncoding);
        return nullptr;
    }
    auto text = std::make_unique<DelimitedText>(std::move(file), encoding, std::move(guard));
    const QString sample = text->sample();
    if (!text->error().isEmpty()) {
        error = text->error();
        return nullptr;
    }
    text->setSeparator(options.separator == Separator::Detect ? detectSeparator(sample) : options.separator);
    return text;
}

}  // namespace rvx::import
