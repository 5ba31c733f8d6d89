// One XML part of a workbook read item by item within the readers' limits (internal to the
// import layer): its inflated size, the bytes of one item, the depth of elements and the
// length of a text. The XML reader's own helpers that read many items at once
// (readElementText, skipCurrentElement) are not used: each item is read through next().
#pragma once

#include "app/import/zip_archive.h"

#include <QXmlStreamReader>

namespace rvx::import {

class XmlPart {
public:
    // False, with error() saying why, when the part is missing or larger than `limit`.
    bool open(const ZipArchive& zip, const QString& name, qint64 limit, ReadGuard& guard);
    // The next item; false at the end of the part or on an error (error() then says which).
    bool next();
    // Past the end of the element whose start the reader is at.
    bool skipElement();
    // The text of the element whose start the reader is at, up to its end: its runs joined
    // (an XLSX phonetic hint "rPh" left out), at most kMaxCellChars characters.
    bool elementText(QString& text);

    QXmlStreamReader& xml() { return xml_; }
    bool atStart(QLatin1StringView name) const { return xml_.isStartElement() && xml_.name() == name; }
    bool atEnd(QLatin1StringView name) const { return xml_.isEndElement() && xml_.name() == name; }
    // Empty unless the part was found damaged, beyond a limit, or the reading was stopped.
    const QString& error() const { return error_; }
    bool stopped() const { return entry_ && entry_->failure() == ZipEntry::Failure::Stopped; }
    qint64 position() const { return entry_ ? entry_->inflated() : 0; }
    void fail(const QString& reason) {
        if (error_.isEmpty()) error_ = reason;
    }

private:
    QString name_;
    std::unique_ptr<ZipEntry> entry_;
    QXmlStreamReader xml_;
    int depth_ = 0;
    QString error_;
};

// An attribute by local name, whatever its namespace prefix; empty when missing.
QStringView attributeOf(const QXmlStreamReader& x, QLatin1StringView name);

}  // namespace rvx::import
