// The status log file: Windows-1256 bytes, CR LF after every line, loading that accepts any
// line break, and saves that never destroy the previous file.
#include "app/contacts/code_page_text.h"
#include "app/statuslog/log_lines.h"
#include "app/statuslog/status_log_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace rvx::statuslog;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rvx-log-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::size_t filesInDir() const {
        return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
};

Lines vocabulary() {
    using namespace lines;
    return {runHeader("1389/12/15", "09:05"), kSeparator, kOneNumberRun, oneGroupRun("گروه اول"),
            allGroupsGroup("گروه دوم"), numberLine("+982112345678"), kDialFailed, kRetry,
            kNoMatchingMembers, kRunFinished, kDialling, kAwaitingAnswer, kBusy, kPartyHungUp,
            kDisconnected, kStartMessageFailed, kNoReply, kMessageRequested, kMessageRefused,
            kPlaybackFailed, kPlaybackBegan, kPlaybackEnded, kRecordingBegan, kRecordingEnded,
            kRecordingFailed, kIncomingRing, kIncomingDropped, kUnknownError,
            kModemActivationFailed, "", "  blanks kept  "};
}

}  // namespace

TEST_F(LogFiles, VocabularyRoundTripsByteForByte) {
    const fs::path p = dir / "Last Report.txt";
    const Lines log = vocabulary();
    const SaveResult saved = saveLog(p, log);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.replaced, 0u);

    const std::string bytes = readFile(p);
    // Single bytes of the code page, CR LF after every line, no byte-order mark.
    EXPECT_EQ(bytes.substr(0, 3), "\xca\xc7\xd1");  // "تار"
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++breaks;
            EXPECT_EQ(bytes[i - 1], '\r');
        }
    }
    EXPECT_EQ(breaks, log.size());
    EXPECT_TRUE(bytes.ends_with("\r\n  blanks kept  \r\n"));
    EXPECT_NE(bytes.find("\x81\xc7\xed\xc7\xe4\x20\xda\xe3\xe1\xed\xc7\xca\r\n"), std::string::npos);  // run finished
    EXPECT_NE(bytes.find("\xd4\xe3\xc7\xd1\xe5\x20\xca\xe1\xdd\xe4\x20\xe3\xce\xc7\xd8\xc8\x20\x20\x3a"
                         "\x20\x20\x20\x20\x20+982112345678\r\n"),
              std::string::npos);

    const LoadResult loaded = loadLog(p);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.replaced, 0u);
    EXPECT_EQ(loaded.lines, log);

    // Saved again, the same bytes; and a loaded log is a log like any other.
    ASSERT_TRUE(saveLog(p, loaded.lines).ok);
    EXPECT_EQ(readFile(p), bytes);
    EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(LogFiles, EmptyLogIsAnEmptyFile) {
    const fs::path p = dir / "empty.txt";
    writeFile(p, "old content\r\n");
    ASSERT_TRUE(saveLog(p, {}).ok);
    EXPECT_EQ(fs::file_size(p), 0u);
    const LoadResult loaded = loadLog(p);
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.lines.empty());
}

TEST(LogFormat, LoadingSplitsOnEveryKindOfBreak) {
    struct Case {
        std::string_view bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\r", {"a", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\n\n\n", {"", "", ""}},
        {"", {}},
        {"no break", {"no break"}},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeLog(c.bytes);
        EXPECT_EQ(d.lines, c.lines) << "input: " << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(d.replaced, 0u);
    }
    // LF-only Persian text.
    EXPECT_EQ(decodeLog("\x81\xc7\xed\xc7\xe4\x20\xda\xe3\xe1\xed\xc7\xca\n-\n").lines,
              Lines({lines::kRunFinished, "-"}));
}

TEST(LogFormat, EveryByteDecodesAndEncodesBack) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') all += char(b);
    const Decoded d = decodeLog(all);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.replaced, 0u);
    const Encoded e = encodeLog(d.lines);
    EXPECT_EQ(e.replaced, 0u);
    EXPECT_EQ(e.bytes, all + "\r\n");
}

TEST(LogFormat, CharactersOutsideTheCodePageAreReplacedAndCounted) {
    // The Persian yeh is written as the code page's Arabic yeh; others become "?".
    const Encoded e = encodeLog({"\xdb\x8c a \xf0\x9f\x98\x80 \xe4\xb8\xad", "bad \xff\xc3 utf8"});
    EXPECT_EQ(e.bytes, "\xed a ? ?\r\nbad ?? utf8\r\n");
    EXPECT_EQ(e.replaced, 4u);
}

TEST_F(LogFiles, TypedPersianFormsSaveAsTheCodePageHoldsThem) {
    // A group name and a number typed on a Persian keyboard: Persian yeh, heh with yeh above,
    // Persian and Arabic-Indic digits, the Arabic decimal sign. Nothing is lost to "?", and
    // the log reloads with the lines in their code-page form, which save to the same bytes.
    const Lines typed = {lines::oneGroupRun("مشتری‌های خانۀ ۱۲"),
                         lines::numberLine("۰۹۱۲٣٤٥٦٧٨٩"), "۱٫۵"};
    const Lines stored = {lines::oneGroupRun("مشتري‌هاي خانه 12"), lines::numberLine("09123456789"),
                          "1.5"};
    for (std::size_t i = 0; i < typed.size(); ++i)
        EXPECT_EQ(rvx::contacts::toCodePageText(typed[i]), stored[i]);

    const fs::path p = dir / "typed.txt";
    const SaveResult saved = saveLog(p, typed);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.replaced, 0u);
    const LoadResult loaded = loadLog(p);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.lines, stored);
    const std::string bytes = readFile(p);
    ASSERT_TRUE(saveLog(p, loaded.lines).ok);
    EXPECT_EQ(readFile(p), bytes);
}

TEST_F(LogFiles, FailedSaveKeepsThePreviousFile) {
    const fs::path p = dir / "report.txt";
    const std::string previous = "previous log\r\n";
    writeFile(p, previous);

    // Writing stops after 100 bytes: the save fails and the old file stays as it was.
    Lines big(200, std::string(lines::kSeparator));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult r = saveLog(p, big);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(p.string()), std::string::npos) << r.error;
    EXPECT_EQ(readFile(p), previous);
    EXPECT_EQ(filesInDir(), 1u);  // no temporary file left behind

    // A target that cannot be replaced (a folder) and a folder that does not exist.
    fs::create_directory(dir / "folder.txt");
    writeFile(dir / "folder.txt" / "x", "x");
    EXPECT_FALSE(saveLog(dir / "folder.txt", {"a"}).ok);
    EXPECT_EQ(filesInDir(), 2u);
    EXPECT_FALSE(saveLog(dir / "missing" / "log.txt", {"a"}).ok);
}

TEST_F(LogFiles, SavingThroughALinkReplacesItsTargetWithItsMode) {
    const fs::path target = dir / "kept.txt";
    writeFile(target, "old\r\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("kept.txt", dir / "Last Report.txt");
    ASSERT_TRUE(saveLog(dir / "Last Report.txt", {"new"}).ok);
    EXPECT_TRUE(fs::is_symlink(dir / "Last Report.txt"));
    EXPECT_EQ(readFile(target), "new\r\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(filesInDir(), 2u);
}

TEST_F(LogFiles, LoadingAMissingFileSaysSo) {
    const LoadResult r = loadLog(dir / "missing.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing.txt"), std::string::npos);
    EXPECT_FALSE(loadLog(dir).ok);
}
