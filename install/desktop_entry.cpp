#include "desktop_entry.h"

#include "install_folder.h"
#include "tree_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::install {

namespace {

// A value of type string: backslashes and control characters escaped.
QString escapeString(const QString& value) {
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    return out;
}

// One argument of an Exec key: quoted, with the characters that are special inside quotes
// escaped and field codes made literal. The result is still a string value to escape.
QString quoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
        if (c == u'%') out += u'%';
        out += c;
    }
    return out + u'"';
}

}  // namespace

ShortcutPlaces findShortcutPlaces(CommandRunner& runner, const QProcessEnvironment& environment) {
    ShortcutPlaces places;
    const QString home = environment.value(QStringLiteral("HOME"));

    if (const auto answer = runner.output(QStringLiteral("xdg-user-dir"), {QStringLiteral("DESKTOP")})) {
        const QString desktop = answer->trimmed();
        // xdg-user-dir answers the home folder when the user has no desktop folder.
        if (!desktop.isEmpty() && QDir::cleanPath(desktop) != QDir::cleanPath(home) &&
            QFileInfo(desktop).isDir()) {
            places.desktop = desktop;
        }
    }

    QString data = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (!QDir::isAbsolutePath(data)) data = home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
    if (!data.isEmpty()) {
        const QString applications = data + QStringLiteral("/applications");
        if (QDir().mkpath(applications)) places.startMenu = applications;
    }
    return places;
}

QString desktopEntryText(const QString& targetDir) {
    const QString program = targetDir + QString::fromLatin1(kMainProgramInstalled);
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Version=1.0\n");
    text += QStringLiteral("Name=Rovanix\n");
    text += QStringLiteral("Comment=Telephone announcements to contact groups\n");
    text += QStringLiteral("Comment[fa]=پیام گروهی تلفنی خودکار\n");
    text += QStringLiteral("Exec=") + escapeString(quoteExecArgument(program)) + u'\n';
    text += QStringLiteral("Path=") + escapeString(targetDir) + u'\n';
    text += QStringLiteral("Icon=") + escapeString(targetDir + kIconName) + u'\n';
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("Categories=Network;Telephony;\n");
    return text;
}

bool writeShortcut(const QString& folder, const QString& targetDir, bool executable) {
    // The entry is written beside its place under a name no one else uses and renamed over
    // it: an older entry, or a symbolic link standing at its name, is replaced itself and
    // never written through.
    const QByteArray place = QFile::encodeName(withTrailingSlash(folder) + kShortcutName);
    QByteArray temporary = place + ".rovanix-setup-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const QByteArray text = desktopEntryText(targetDir).toUtf8();
    bool ok = true;
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    // A folder on a file system without permissions refuses the mode; the entry stays.
    [[maybe_unused]] const int modeSet = ::fchmod(fd, executable ? 0755 : 0644);
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    ok = ok && ::rename(temporary.constData(), place.constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    return ok;
}

void createShortcuts(const ShortcutPlaces& places, const QString& targetDir) {
    if (places.desktop) writeShortcut(*places.desktop, targetDir, true);
    if (places.quickLaunch) writeShortcut(*places.quickLaunch, targetDir, false);
    if (places.startMenu) writeShortcut(*places.startMenu, targetDir, false);
}

}  // namespace rvx::install
