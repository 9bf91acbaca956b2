/*
 * Reads the developer's overrides from an INI file. load() picks the file: the one in the program
 * folder first, then the one in the configuration folder if it passes isOwnerOnlyFile. read() then
 * fetches each key through readIniString and converts the texts to flags and a port. Nothing here
 * reports an error: a missing file, section or key ends up as an empty text, false or 0, and a
 * build that is not a development build gets the defaults without touching the disk.
 */
#include "lumet/browser/DevelopmentSettings.h"

#include "shared/platform/ExecutablePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace lumet {

namespace {

const QString section = QStringLiteral("GENERAL");
const QString trueText = QStringLiteral("true");
constexpr int maximumValueLength = 1023;

// The decimal integer at the start of the text, in the manner of the standard string-to-int conversion; 0 when
// there is none or it does not fit.
int leadingInteger(const QString& text)
{
    // " -42abc" gives -42, "abc" gives 0.
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        digits = true;
        value = value * 10 + text.at(i).digitValue();
        // Stopping here keeps value far from overflowing long long. The bound is one above INT_MAX
        // so that the digits of INT_MIN get through; the check after the sign is applied then
        // accepts "-2147483648" and turns "2147483648" into 0.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return 0;
    }
    if (!digits)
        return 0;
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

}

bool DevelopmentSettings::developmentBuild()
{
    return ZK_LUMET_DEVELOPMENT_BUILD != 0;
}

DevelopmentSettings::Locations DevelopmentSettings::locations()
{
    return { ExecutablePath::currentDirectory(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) };
}

DevelopmentSettings DevelopmentSettings::load()
{
    return load(developmentBuild(), locations());
}

DevelopmentSettings DevelopmentSettings::load(bool developmentBuild, const Locations& locations)
{
    if (!developmentBuild)
        return {};
    if (!locations.programFolder.isEmpty()) {
        const QString path = QDir(locations.programFolder).filePath(fileName);
        // The first file found supplies everything: keys it lacks are not looked up in the
        // configuration folder.
        if (QFileInfo(path).isFile())
            return read(path);
    }
    if (!locations.configFolder.isEmpty()) {
        const QString path = QDir(locations.configFolder).filePath(fileName);
        if (isOwnerOnlyFile(path))
            return read(path);
    }
    return {};
}

bool DevelopmentSettings::isOwnerOnlyFile(const QString& path)
{
    struct stat status = {};
    // lstat examines a symbolic link itself, so a link fails the regular-file test below even if
    // its target would pass. Mode 0600 is accepted; 0640 is refused for its group bit.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

DevelopmentSettings DevelopmentSettings::read(const QString& path)
{
    DevelopmentSettings settings;
    const auto value = [&path](const char* key) { return readIniString(path, section, QString::fromLatin1(key)); };
    settings.url = value("url");
    settings.layout = value("layout");
    settings.uiPackagePath = value("uiPackagePath");
    settings.uiPackagePassword = value("uiPackagePassword");
    // The value must be exactly "true"; "True" or "1" leaves the flag off, although section and
    // key names ignore case.
    settings.enableDevTools = value("enableDevTools") == trueText;
    settings.enableCommandlineArgs = value("enableCommandlineArgs") == trueText;
    settings.remoteDebugPort = leadingInteger(value("remoteDebugPort"));
    return settings;
}

QString DevelopmentSettings::readIniString(const QString& path, const QString& section, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    bool inSection = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            // For "[GENERAL]" end is 8 and mid(1, 7) is the name. A bracket line without a closing
            // bracket also ends the current section.
            inSection = end > 0 && line.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || line.startsWith(QLatin1Char(';')))
            continue;
        const int separator = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" or with nothing before it. The first matching key returns below,
        // so later duplicates have no effect.
        if (separator <= 0 || line.left(separator).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(separator + 1).trimmed();
        // The size test keeps a lone quote from counting as both opening and closing. One matching
        // pair is removed, after trimming, so spaces inside the quotes survive.
        if (value.size() >= 2
            && ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                || (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))))
            value = value.mid(1, value.size() - 2);
        return value.left(maximumValueLength);
    }
    return {};
}

}
