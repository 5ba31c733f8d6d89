// Delimited text: records ended by CR LF, LF or CR; fields between separators; a field
// that begins with a double quote runs to the closing quote, separators and line breaks
// included, with a doubled quote standing for one.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/text_decoder.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace rvx::import {

namespace {

constexpr qint64 kChunk = 1 << 16;
// Lines looked at to find the separator.
constexpr int kSeparatorSampleLines = 50;
// Characters kept of one field: far more than any member column holds, and a field that
// never ends (a quote left open in a huge file) cannot fill the memory.
constexpr qsizetype kMaxFieldChars = 4096;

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

class DelimitedText final : public TableSource {
public:
    DelimitedText(const QString& path, Encoding encoding) : file_(path), decoder_(encoding) {
        kind_ = FileKind::Text;
        encoding_ = encoding;
    }

    bool open(QString& error) {
        if (!file_.open(QIODevice::ReadOnly)) {
            error = QString::fromUtf8(app::texts::kFileMissing);
            return false;
        }
        size_ = file_.size();
        return true;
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
        if (!file_.seek(0)) {
            error_ = QString::fromUtf8(app::texts::kDamagedContent);
            return false;
        }
        decoder_ = TextDecoder(encoding_);
        buffer_.clear();
        at_ = 0;
        record_ = 0;
        line_ = 1;
        return true;
    }

    qint64 position() const override { return file_.pos(); }
    qint64 size() const override { return size_; }

private:
    // More characters into the buffer; false at the end of the file.
    bool fill() {
        if (at_ > 0 && at_ >= buffer_.size() / 2) {
            buffer_.remove(0, at_);
            at_ = 0;
        }
        const QByteArray bytes = file_.read(kChunk);
        if (bytes.isEmpty()) {
            if (file_.error() != QFileDevice::NoError) error_ = QString::fromUtf8(app::texts::kDamagedContent);
            return false;
        }
        buffer_ += decoder_.decode(bytes);
        if (decoder_.hasError()) error_ = QString::fromUtf8(app::texts::kWrongEncoding);
        return error_.isEmpty();
    }

    bool peek(QChar& c) {
        if (at_ >= buffer_.size() && !fill()) return false;
        if (at_ >= buffer_.size()) return false;
        c = buffer_[at_];
        return true;
    }

    // One record into `row`; false at the end of the file (nothing read). The row's cells
    // keep their memory from record to record; runs of plain characters are copied at once.
    bool readRecord(Row& row) {
        QChar c;
        if (!peek(c)) return false;
        row.number = ++record_;
        const qint64 startLine = line_;
        qsizetype cells = 0;  // fields ended so far (at most kMaxColumns are kept)
        QString* field = nullptr;
        bool quoted = false;     // inside a quoted field
        bool wasQuoted = false;  // the field began with a quote
        auto openField = [&] {
            if (cells < kMaxColumns) {
                if (cells == row.cells.size()) row.cells.emplace_back();
                field = &row.cells[cells].text;
            } else {
                field = &dropped_;
            }
            field->truncate(0);
            wasQuoted = false;
        };
        auto closeField = [&] {
            if (cells >= kMaxColumns) return;
            row.cells[cells].kind = field->isEmpty() ? CellKind::Empty : CellKind::Text;
            ++cells;
        };
        auto append = [&](const QChar* from, qsizetype n) {
            field->append(from, std::min(n, std::max<qsizetype>(0, kMaxFieldChars - field->size())));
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
            append(from, stop - from);
            at_ += stop - from;
            if (stop == end) continue;
            c = *stop;
            ++at_;
            if (quoted) {  // at a quote: a doubled one stands for one, else the field's end
                QChar n;
                if (peek(n) && n == u'"') {
                    ++at_;
                    append(&n, 1);
                } else {
                    quoted = false;
                }
            } else if (c == u'"') {
                if (field->isEmpty() && !wasQuoted) quoted = wasQuoted = true;
                else append(&c, 1);
            } else if (c == sep_) {
                closeField();
                openField();
            } else {  // the end of the line
                QChar n;
                if (c == u'\r' && peek(n) && n == u'\n') ++at_;
                ++line_;
                break;
            }
        }
        if (quoted) {
            error_ = QString::fromUtf8(app::texts::kOpenQuote) + u' ' + QString::number(startLine);
            return false;
        }
        closeField();
        row.cells.resize(cells);
        return true;
    }

    QFile file_;
    TextDecoder decoder_;
    QString buffer_;
    qsizetype at_ = 0;
    qint64 size_ = 0;
    qint64 record_ = 0;
    qint64 line_ = 1;
    QChar sep_ = u',';
    QString dropped_;  // a field beyond the columns kept
};

}  // namespace

std::unique_ptr<TableSource> openDelimitedText(const QString& path, const ReadOptions& options, QString& error) {
    const DetectedEncoding found = detectEncoding(path);
    if (found.readError) {
        error = QString::fromUtf8(app::texts::kFileMissing);
        return nullptr;
    }
    const Encoding encoding = options.encoding == Encoding::Detect ? found.encoding : options.encoding;
    if (found.binary && encoding != Encoding::Utf16) {
        error = QString::fromUtf8(app::texts::kNotATable);
        return nullptr;
    }
    auto text = std::make_unique<DelimitedText>(path, encoding);
    if (!text->open(error)) return nullptr;
    const QString sample = text->sample();
    if (!text->error().isEmpty()) {
        error = text->error();
        return nullptr;
    }
    text->setSeparator(options.separator == Separator::Detect ? detectSeparator(sample) : options.separator);
    return text;
}

}  // namespace rvx::import
