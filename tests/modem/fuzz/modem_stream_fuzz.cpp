// Feeds arbitrary bytes, cut into pieces at arbitrary places, to the reader of what a
// modem sends, and hands every answer line to the parsers that read modem answers.
#include "foundation/tapi/providers/modem/dle.h"
#include "foundation/tapi/providers/modem/voice_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace rvx::tapi::modem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    DleReader reader;
    DigitFilter digits;
    // The first byte chooses the piece length and whether voice data is expected.
    const std::size_t piece = 1 + (data[0] & 0x3F);
    if (data[0] & 0x40) reader.expectDataAfterConnect();
    std::vector<ModemItem> items;
    std::vector<std::string> lines;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        items.clear();
        reader.feed(reinterpret_cast<const char*>(data + at), n, items);
        for (const auto& item : items) {
            if (item.kind == ModemItem::Kind::Line) {
                if (item.text.size() > DleReader::kMaxLine) __builtin_trap();
                (void)offersVoiceClass(item.text);
                lines.push_back(item.text);
            } else if (item.kind == ModemItem::Kind::Event) {
                (void)digits.filter(item.code);
            }
        }
    }
    (void)chooseFormat(lines);
    return 0;
}
