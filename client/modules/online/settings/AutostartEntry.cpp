/*
 * Builds, writes, removes and reads back the desktop entry that starts the client at login. The
 * command line is escaped twice, first by the quoting rules for arguments and then by those for
 * values in the file. No state is kept between calls: the file is the only record, so a change
 * made to it by the user or the desktop shows at the next isEnabled(). Failed writes and removals
 * leave through fail() as exceptions, while a failed read just counts as "not enabled".
 */
#include "client/modules/online/settings/AutostartEntry.h"

#include "shared/constants/Constants.h"
#include "shared/utils/IOExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace AutostartEntry {

namespace {

const QString autostartFolder = QStringLiteral("autostart");
const QString entrySuffix = QStringLiteral(".desktop");
const QString entryGroup = QStringLiteral("[Desktop Entry]");
const QString execKey = QStringLiteral("Exec");
const QString hiddenKey = QStringLiteral("Hidden");
// GNOME's switch for an entry the user turned off in the session settings.
const QString enabledKey = QStringLiteral("X-GNOME-Autostart-enabled");

// The characters for which an argument of Exec must be quoted, and those escaped with a backslash inside quotes.
const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
const QString escapedInQuotes = QStringLiteral("\"`$\\");

// Escapes while it scans and decides on the quotes at the end. Each character that gets a
// backslash is also a reserved one, so a backslash never appears without quotes around it. For
// example, a b$ becomes "a b\$", an empty argument becomes "", and 50% becomes 50%% without
// quotes.
QString quotedArgument(const QString& argument, bool alwaysQuote)
{
    QString escaped;
    bool needsQuotes = alwaysQuote || argument.isEmpty();
    for (const QChar character : argument) {
        if (reservedCharacters.contains(character))
            needsQuotes = true;
        if (escapedInQuotes.contains(character))
            escaped += QLatin1Char('\\');
        escaped += character;
        // A lone "%" would start a field code.
        if (character == QLatin1Char('%'))
            escaped += QLatin1Char('%');
    }
    return needsQuotes ? QLatin1Char('"') + escaped + QLatin1Char('"') : escaped;
}

// A value of type string: the file's own escapes come on top of those of the command line.
QString escapedValue(const QString& value)
{
    QString escaped;
    for (const QChar character : value) {
        // A backslash added by quotedArgument() is doubled here: \$ stands in the file as \\$, and
        // a reader undoes the two layers in reverse order.
        switch (character.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

[[noreturn]] void fail(const QString& message, const QString& path)
{
    throw Exceptions::IO::File::Write(message, nullptr, ZK_SITE, path);
}

}

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + autostartFolder
        + QLatin1Char('/') + Constants::applicationName + entrySuffix;
}

QByteArray content(const QString& programPath, const QStringList& arguments)
{
    QStringList command { quotedArgument(programPath, true) };
    for (const QString& argument : arguments)
        command << quotedArgument(argument, false);
    const QStringList lines { entryGroup,
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + escapedValue(Constants::productDisplayName),
        execKey + QLatin1Char('=') + escapedValue(command.join(QLatin1Char(' '))) };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

void write(const QString& programPath, const QStringList& arguments)
{
    const QString path = filePath();
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(path).path()))
        fail(QStringLiteral("Could not create the autostart folder."), QFileInfo(path).path());
    const QByteArray entry = content(programPath, arguments);
    // QSaveFile writes to a temporary file that replaces the entry at commit(), so a failure
    // before that leaves the old entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit())
        fail(QStringLiteral("Could not write the autostart entry: %1").arg(file.errorString()), path);
}

void remove()
{
    const QString path = filePath();
    const QFileInfo entry(path);
    // exists() follows links and is false for a dangling one; the second test lets such a link be
    // removed too.
    if (!entry.exists() && !entry.isSymLink())
        return;
    QFile file(path);
    if (!file.remove())
        fail(QStringLiteral("Could not remove the autostart entry: %1").arg(file.errorString()), path);
}

bool isEnabled()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntryGroup = false;
    QString command;
    bool switchedOff = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the entry group, so an Exec line of a later group is not
            // taken for the entry's own.
            inEntryGroup = line == entryGroup;
            continue;
        }
        // The split is at the first "=", so further ones stay in the value.
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inEntryGroup || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == execKey)
            command = value;
        else if (key == hiddenKey && value == QLatin1String("true"))
            switchedOff = true;
        else if (key == enabledKey && value == QLatin1String("false"))
            switchedOff = true;
    }
    // The last Exec line counts, while either switch turns the entry off for good, whatever lines
    // follow.
    return !command.isEmpty() && !switchedOff;
}

}
