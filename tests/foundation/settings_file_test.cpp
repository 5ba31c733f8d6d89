// The one reader of settings files: what it reads, what it refuses, and that nothing at
// the name can make it wait.
#include "foundation/core/settings_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace rvx::core {
namespace {

using Status = SettingsFile::Status;

class SettingsFileTest : public ::testing::Test {
protected:
    std::string at(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
    std::string write(const char* name, const std::string& bytes) const {
        std::ofstream(at(name), std::ios::binary) << bytes;
        return at(name);
    }
    QTemporaryDir dir;
};

TEST_F(SettingsFileTest, ARegularFileIsReadWholeAndAMissingOneIsMissing) {
    const std::string text = "[retries]\nbusy=3 ; comment\n";
    const SettingsFile read = readSettingsFile(write("run.ini", text));
    EXPECT_EQ(read.status, Status::Read);
    EXPECT_EQ(read.bytes, text);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(::chmod(at("run.ini").c_str(), 0600), 0);
    EXPECT_EQ(readSettingsFile(at("run.ini")).mode, 0600u);

    // Through a link the operator made (a settings folder kept elsewhere).
    ASSERT_EQ(::symlink(at("run.ini").c_str(), at("link.ini").c_str()), 0);
    EXPECT_EQ(readSettingsFile(at("link.ini")).bytes, text);

    for (const std::string& missing : {at("none.ini"), std::string(), at("none/run.ini")}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(readSettingsFile(missing).status, Status::Missing);
        EXPECT_EQ(settingsFileRefusal(missing), "");
    }
    ASSERT_EQ(::symlink(at("gone.ini").c_str(), at("dangling.ini").c_str()), 0);
    EXPECT_EQ(readSettingsFile(at("dangling.ini")).status, Status::Missing);
}

// Each of these returns at once, refused with its reason: a FIFO nobody writes would
// block a plain open for ever, a device could be acted on by opening it.
TEST_F(SettingsFileTest, AnythingButARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(at("fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(at("folder.ini").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", at("zero.ini").c_str()), 0);
    for (const std::string& path : {at("fifo.ini"), at("folder.ini"), at("zero.ini"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const SettingsFile read = readSettingsFile(path);
        EXPECT_EQ(read.status, Status::Refused);
        EXPECT_EQ(read.error, "not a regular file");
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_EQ(settingsFileRefusal(path), "not a regular file");
    }
}

TEST_F(SettingsFileTest, AFileOverTheLimitIsRefusedNotCut) {
    const std::string atLimit = write("limit.ini", std::string(kMaxSettingsFileBytes, ';'));
    EXPECT_EQ(readSettingsFile(atLimit).bytes.size(), kMaxSettingsFileBytes);
    const std::string over = write("over.ini", std::string(kMaxSettingsFileBytes + 1, ';'));
    const SettingsFile read = readSettingsFile(over);
    EXPECT_EQ(read.status, Status::Refused);
    EXPECT_EQ(read.error, "larger than 1048576 bytes");
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(settingsFileRefusal(over), "larger than 1048576 bytes");
    EXPECT_EQ(readSettingsFile(write("small.ini", "12345"), 4).error, "larger than 4 bytes");
}

}  // namespace
}  // namespace rvx::core
