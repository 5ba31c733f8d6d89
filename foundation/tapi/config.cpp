// The line configuration file and the registry of line types.
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/core/config_paths.h"
#include "foundation/core/settings_file.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/service_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace rvx::tapi {

namespace {

// A function-local static is built on its first call, so it already holds "sim" whenever
// registerProviderType or a lookup runs, whatever the order of start-up code.
std::map<std::string, ChannelsFactory>& registry() {
    static std::map<std::string, ChannelsFactory> types{{"sim", &sim::channelsFromConfig}};
    return types;
}

// Strips spaces, tabs and the carriage return that getline leaves on CRLF lines; all-blank input
// gives an empty string. Example: " \tkey = v\r" becomes "key = v".
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    // The unsigned char parameter keeps bytes above 127 (UTF-8 text) out of tolower's undefined
    // negative range.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Keys are words: letters, digits, '_' and '-'.
bool isKeyWord(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

// Messages about the file name its path, the line number and the key, and never quote a
// value or the text of a line: a password may stand anywhere a typing slip puts it (a
// misspelt key, the line after "password =", another key, a broken section header).
// Section names are shown only when they are words, as keys are.
std::string shownSection(const std::string& name) { return isKeyWord(name) ? name : "unnamed"; }

// Separates with ", ": {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

}  // namespace

void registerProviderType(const std::string& type, ChannelsFactory factory) { registry()[type] = std::move(factory); }

// Wraps a one-device factory in the channels signature; a null device becomes an empty vector,
// which readConfiguration refuses as "could not be set up" when no error was reported.
void registerProviderType(const std::string& type, ProviderFactory factory) {
    // A type of one device per section: `channels` stays an unknown key for it.
    registry()[type] = [factory = std::move(factory)](LineConfig& config) {
        std::vector<std::unique_ptr<LineDevice>> devices;
        if (auto device = factory(config)) devices.push_back(std::move(device));
        return devices;
    };
}

// A value out of 1..kMaxChannels is reported by takeInt, which then returns the fallback 1.
long takeChannels(LineConfig& config) { return config.takeInt("channels", 1, 1, kMaxChannels); }

// Example: channelName("Desk", 2, 3) gives "Desk / 2"; with a count of 1 it gives "Desk".
std::string channelName(const std::string& name, long index, long count) {
    return count == 1 ? name : name + " / " + std::to_string(index);
}
bool isProviderTypeKnown(const std::string& type) { return registry().count(type) != 0; }

LineConfig::LineConfig(std::string file, std::string section, int sectionLine, std::vector<Entry> entries)
    : file_(std::move(file)), section_(std::move(section)), sectionLine_(sectionLine), entries_(std::move(entries)) {}

// Sections hold each key at most once (the parser refuses repeats), so the first match is the only
// one; marking it used exempts it from the unknown-key check.
std::optional<std::string> LineConfig::take(const std::string& key) {
    for (auto& e : entries_)
        if (e.key == key) {
            e.used = true;
            return e.value;
        }
    return std::nullopt;
}

// Case-insensitive: "Yes" and "ON" give true; "maybe" is reported and yields the fallback.
bool LineConfig::takeBool(const std::string& key, bool fallback) {
    auto v = take(key);
    if (!v) return fallback;
    const std::string l = lower(*v);
    if (l == "yes" || l == "true" || l == "on" || l == "1") return true;
    if (l == "no" || l == "false" || l == "off" || l == "0") return false;
    error(key, "the value is not yes or no");
    return fallback;
}

// errno is cleared so ERANGE comes from this strtol alone. The empty check is needed because
// strtol on "" leaves end at the terminator. Example: "250" with max 200, or "12abc" (end at 'a'),
// reports and returns the fallback.
long LineConfig::takeInt(const std::string& key, long fallback, long min, long max) {
    auto v = take(key);
    if (!v) return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v->c_str(), &end, 10);
    if (v->empty() || *end != '\0' || errno == ERANGE || n < min || n > max) {
        error(key, "the value is not a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        return fallback;
    }
    return n;
}

// Returns the lowered value, so `choices` must be written in lower case to ever match.
std::string LineConfig::takeChoice(const std::string& key, const std::string& fallback,
                                   const std::vector<std::string>& choices) {
    auto v = take(key);
    if (!v) return fallback;
    const std::string l = lower(*v);
    if (std::find(choices.begin(), choices.end(), l) != choices.end()) return l;
    error(key, "the value is not one of " + joined(choices));
    return fallback;
}

// Points at the key's own line when the section has it, else at the section header; the message
// never contains the key's value.
void LineConfig::error(const std::string& key, const std::string& message) {
    int line = sectionLine_;
    for (const auto& e : entries_)
        if (e.key == key) line = e.line;
    errors_.push_back(file_ + ":" + std::to_string(line) + ": [" + section_ + "]" + (key.empty() ? "" : " " + key) +
                      ": " + message);
}

std::string defaultConfigurationPath() { return core::configFile("RVX_TELEPHONY_CONFIG", "telephony.ini"); }

namespace detail {

namespace {

// An empty string in `errors` marks a header without its closing ]; `number` is set by
// lineNumberOf.
struct Section {
    std::string name;
    int line = 0;
    std::vector<LineConfig::Entry> entries;
    std::vector<std::string> errors;
    long number = 0;
};

// Accepts "line" followed by 1 to 6 digits; the limit keeps stol in range. "line007" gives 7, so
// [line7] and [line007] collide as the same section; "line" and "line1a" are refused.
bool lineNumberOf(const std::string& name, long& n) {
    if (name.size() < 5 || name.compare(0, 4, "line") != 0) return false;
    const std::string digits = name.substr(4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return false;
    n = std::stol(digits);
    return true;
}

}  // namespace

// Two passes: the text is first split into sections and entries, then each section is checked and
// built on its own, so one bad section does not stop the others.
ConfiguredLines readConfiguration(const std::string& path) {
    ConfiguredLines out;
    const core::SettingsFile file = core::readSettingsFile(path);
    if (file.status == core::SettingsFile::Status::Missing) {
        out.lines.push_back(std::make_unique<sim::Line>());
        return out;
    }
    if (!file.read()) {
        out.messages.push_back(path + ": cannot be read: " + file.error);
        return out;
    }
    std::istringstream in(file.bytes);
    auto where = [&](int line) { return path + ":" + std::to_string(line) + ": "; };
    std::vector<Section> sections;
    std::string text;
    int lineNo = 0;
    bool outsideReported = false;
    while (std::getline(in, text)) {
        ++lineNo;
        if (lineNo == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        const std::string t = trim(text);
        // A comment must begin the trimmed line; a ';' later on is part of the value.
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            Section s;
            s.line = lineNo;
            // The section is still opened, so the keys after it are not taken into the previous
            // section; the empty error entry refuses it later without a second message.
            if (t.back() != ']') {
                out.messages.push_back(where(lineNo) + "a section header without its closing ]");
                s.name = "unnamed";
                s.errors.push_back("");
            } else {
                s.name = shownSection(trim(t.substr(1, t.size() - 2)));
            }
            sections.push_back(std::move(s));
            continue;
        }
        const auto eq = t.find('=');
        if (sections.empty()) {
            // Only the first stray setting is reported, to avoid one message per line.
            if (!outsideReported)
                out.messages.push_back(where(lineNo) + "a setting before any [lineN] section");
            outsideReported = true;
            continue;
        }
        Section& s = sections.back();
        if (eq == std::string::npos || !isKeyWord(trim(t.substr(0, eq)))) {
            s.errors.push_back(where(lineNo) + "[" + s.name + "] a line that is not key = value");
            continue;
        }
        LineConfig::Entry e;
        // Keys are lowered so "Type" and "type" match and count as a repeat; the value keeps its
        // case and may itself contain '=', as only the first one splits.
        e.key = lower(trim(t.substr(0, eq)));
        e.value = trim(t.substr(eq + 1));
        e.line = lineNo;
        const bool twice = std::any_of(s.entries.begin(), s.entries.end(), [&](auto& x) { return x.key == e.key; });
        if (twice) {
            s.errors.push_back(where(lineNo) + "[" + s.name + "] " + e.key + ": given twice");
            continue;
        }
        s.entries.push_back(std::move(e));
    }

    std::vector<std::pair<long, std::unique_ptr<LineDevice>>> accepted;
    std::vector<long> seen;
    for (auto& s : sections) {
        std::vector<std::string> errors;
        for (auto& e : s.errors)
            if (!e.empty()) errors.push_back(e);
        // A broken header already produced its message, so its placeholder name is not checked as
        // well.
        const bool malformedHeader = std::any_of(s.errors.begin(), s.errors.end(), [](auto& e) { return e.empty(); });
        if (!malformedHeader && !lineNumberOf(s.name, s.number)) {
            errors.push_back(where(s.line) + "[" + s.name + "]: unknown section (line sections are [line1], [line2], ...)");
        } else if (!malformedHeader && std::find(seen.begin(), seen.end(), s.number) != seen.end()) {
            errors.push_back(where(s.line) + "[" + s.name + "]: section given twice");
        }
        seen.push_back(s.number);
        if (malformedHeader || !errors.empty()) {
            out.messages.insert(out.messages.end(), errors.begin(), errors.end());
            continue;
        }
        LineConfig cfg(path, s.name, s.line, s.entries);
        const auto type = cfg.take("type");
        const auto name = cfg.take("name");
        // Both checks run, so a section missing type and name gets both messages at once.
        if (!type || type->empty()) cfg.error("", "no type given (type = sim or another line type)");
        if (!name || name->empty()) cfg.error("", "no name given (name = the line's name)");
        std::vector<std::unique_ptr<LineDevice>> devices;
        if (type && !type->empty()) {
            auto it = registry().find(lower(*type));
            if (it == registry().end()) {
                cfg.error("type", "unknown line type");
            } else if (!cfg.hasErrors()) {
                cfg.setName(*name);
                devices = it->second(cfg);
                // Checked after the factory because only it takes its own keys; type and name were
                // taken above.
                for (const auto& e : cfg.entries())
                    if (!e.used) cfg.error(e.key, "unknown key");
            }
        }
        errors.insert(errors.end(), cfg.errors().begin(), cfg.errors().end());
        // Any error refuses the whole section, and devices a factory built are then destroyed with
        // the vector.
        if (!errors.empty() || devices.empty()) {
            if (errors.empty()) errors.push_back(where(s.line) + "[" + s.name + "]: the line could not be set up");
            out.messages.insert(out.messages.end(), errors.begin(), errors.end());
            continue;
        }
        // The channels of a section take consecutive device ids, in channel order.
        for (auto& dev : devices) accepted.emplace_back(s.number, std::move(dev));
    }
    // The stable sort orders by section number and keeps channel order within a section: [line3]
    // written before [line1] still gets the later ids, and gaps such as line1 and line5 give ids 0
    // and 1.
    std::stable_sort(accepted.begin(), accepted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [n, dev] : accepted) out.lines.push_back(std::move(dev));
    return out;
}

}  // namespace detail
}  // namespace rvx::tapi
