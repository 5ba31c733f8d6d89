/*
 * Reads one zip entry as XML, token by token, and turns every failure into an error that stops
 * further reading. Each next() checks the entry and the parser after each token and keeps an
 * element depth. skipElement and elementText use that depth to find the end of the element just
 * started, so they must be called right after its start token.
 */
#include "app/import/xml_part.h"

#include "app/import/readers.h"
#include "app/texts/import_texts.h"

namespace rvx::import {

bool XmlPart::open(const ZipArchive& zip, const QString& name, qint64 limit, ReadGuard& guard) {
    name_ = name;
    depth_ = 0;
    error_.clear();
    bool tooLarge = false;
    entry_ = zip.stream(name, limit, guard, &tooLarge);
    if (!entry_) {
        error_ = tooLarge ? partTooLargeText(name, limit) : QString::fromUtf8(app::texts::kDamagedContent);
        return false;
    }
    xml_.setDevice(entry_.get());
    return true;
}

bool XmlPart::next() {
    if (!error_.isEmpty() || xml_.atEnd()) return false;
    entry_->allow(kMaxItemBytes);
    xml_.readNext();
    if (entry_->failure() != ZipEntry::Failure::None) {
        fail(entryFailureText(*entry_, name_));
        return false;
    }
    if (xml_.hasError()) {
        fail(QString::fromUtf8(app::texts::kDamagedContent));
        return false;
    }
    // Depth counts open elements, and a start deeper than kMaxDepth fails the part. An end element
    // lowers the depth after this check, so after an end depth_ is that of the parent.
    if (xml_.isStartElement() && ++depth_ > kMaxDepth) {
        fail(QString::fromUtf8(app::texts::kLimitDepth).arg(name_).arg(kMaxDepth));
        return false;
    }
    if (xml_.isEndElement()) --depth_;
    // atEnd is true both at the document's end and when the device has no more data. Only the
    // EndDocument token is still returned as true.
    return !xml_.atEnd() || xml_.tokenType() == QXmlStreamReader::EndDocument;
}

bool XmlPart::skipElement() {
    // Called right after a start, depth_ counts that element. Only its end element drops depth_
    // below this value.
    const int depth = depth_;
    while (next())
        if (xml_.isEndElement() && depth_ < depth) return true;
    return false;
}

bool XmlPart::elementText(QString& text) {
    text.clear();
    const int depth = depth_;
    // Characters inside rPh elements are left out. A counter rather than a flag follows nested
    // rPh.
    int phonetic = 0;
    while (next()) {
        if (xml_.isEndElement()) {
            if (depth_ < depth) return true;
            if (xml_.name() == QLatin1StringView("rPh")) --phonetic;
        } else if (xml_.isStartElement()) {
            if (xml_.name() == QLatin1StringView("rPh")) ++phonetic;
        } else if (xml_.isCharacters() && phonetic == 0) {
            // The limit is checked before appending, so the text never grows past kMaxCellChars.
            if (text.size() + xml_.text().size() > kMaxCellChars) {
                fail(QString::fromUtf8(app::texts::kLimitCell).arg(kMaxCellChars));
                return false;
            }
            text += xml_.text();
        }
    }
    return false;
}

QStringView attributeOf(const QXmlStreamReader& x, QLatin1StringView name) {
    for (const QXmlStreamAttribute& a : x.attributes())
        if (a.name() == name) return a.value();
    return {};
}

}  // namespace rvx::import
