/*
 * Registers the client as the desktop's handler for its own URI scheme. This takes two files: a
 * desktop entry that starts the program, and the user's mimeapps.list, which names that entry as
 * the default for the scheme. registerClient computes both contents and leaves a file alone when
 * it already holds the right bytes. Other lines of mimeapps.list are kept.
 */
#include "client/modules/shell/shortcut/UriSchemeHandler.h"

#include "client/modules/shell/shortcut/DesktopEntry.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace UriSchemeHandler {

namespace {

const QString defaultsGroup = QStringLiteral("[Default Applications]");

QString mimeType()
{
    // The part after the slash is the scheme, so it has to match the one in the URIs that the
    // shortcuts open.
    return QStringLiteral("x-scheme-handler/") + Constants::clientExecutableName;
}

// True means the file now holds the content, whether or not it had to be written. A file that
// cannot be opened counts as different.
bool writeIfChanged(const QString& path, const QByteArray& content)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return true;
    // The folder is created first, since a new user profile may not have it yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !AtomicFile::replace(path, content, std::nullopt)) {
        LOG_USE_LOGGER("UriSchemeHandler");
        LOG_ERROR(
            "Could not register the client for its URIs in %1: %2", path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

}

QString entryFileName()
{
    return Constants::clientExecutableName + QStringLiteral(".desktop");
}

QByteArray entryContent(const QString& executable)
{
    // The field code %u, which the desktop replaces with the opened URI, is added after execValue
    // because that would double its percent sign.
    return DesktopEntry::group({
        { QStringLiteral("Type"), QStringLiteral("Application") },
        { QStringLiteral("Version"), QStringLiteral("1.0") },
        { QStringLiteral("Name"), DesktopEntry::escapeValue(Constants::productDisplayName) },
        { QStringLiteral("Exec"), DesktopEntry::execValue({ executable }) + QStringLiteral(" %u") },
        { QStringLiteral("Terminal"), QStringLiteral("false") },
        { QStringLiteral("Categories"), QStringLiteral("Game;") },
        { QStringLiteral("MimeType"), mimeType() + QLatin1Char(';') },
    });
}

// Sets this client's line in the default group and returns the whole text. Applied to its own
// result it changes nothing, which is what lets writeIfChanged skip the file on later starts.
// Empty input yields just the group header and the entry.
QByteArray withDefaultHandler(const QByteArray& mimeAppsList)
{
    const QString entry = mimeType() + QLatin1Char('=') + entryFileName();
    QStringList lines = QString::fromUtf8(mimeAppsList).split(QLatin1Char('\n'));
    // A final line end leaves an empty last piece after the split. It is dropped because the
    // return statements add a line end again; otherwise the file would grow by one line each time.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int group = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The next header closes the group, so the same key under another header, such as
            // added associations, is not overwritten.
            if (group >= 0)
                break;
            if (line == defaultsGroup)
                group = i;
        } else if (group >= 0 && line.section(QLatin1Char('='), 0, 0).trimmed() == mimeType()) {
            lines[i] = entry;
            return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        }
    }
    if (group >= 0) {
        // Goes directly below the header, which keeps it inside the group whatever follows.
        lines.insert(group + 1, entry);
    } else {
        // Separates the new group from earlier text by one blank line, unless the text already
        // ends with one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << defaultsGroup << entry;
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool registerClient(const QString& executable)
{
    const QString applications = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                     .filePath(QStringLiteral("applications"));
    const QString mimeApps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                 .filePath(QStringLiteral("mimeapps.list"));
    // A list that does not exist yet leaves the content empty, and a new one is then created.
    QFile list(mimeApps);
    QByteArray current;
    if (list.open(QIODevice::ReadOnly))
        current = list.readAll();
    // The entry comes first because the list refers to it by file name; if it cannot be written,
    // the list stays untouched and names no missing entry.
    const bool entryWritten = writeIfChanged(QDir(applications).filePath(entryFileName()), entryContent(executable));
    return entryWritten && writeIfChanged(mimeApps, withDefaultHandler(current));
}

}
