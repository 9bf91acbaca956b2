#include "shared/utils/WinApiUtils.h"

#include "shared/logging/Logging.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/ProcessStart.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace WinApiUtils {

namespace {

// A URL may carry a session or a token in its query, fragment or user part; none of them reaches the log.
QString loggable(const QString& file)
{
    const QUrl url(file, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().size() < 2)
        return file;
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

}

const QString openVerb = QStringLiteral("open");
const QString runAsVerb = QStringLiteral("runas");

QString getModulePath()
{
    return ExecutablePath::current();
}

QString getModuleDirectory()
{
    const QString path = getModulePath();
    const int separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return separator < 0 ? path : path.left(separator);
}

bool shellExecute(const QString& file, const QStringList& parameters, const QString& directory, const QString& verb)
{
    LOG_USE_LOGGER("WinApiUtils");
    if (verb.compare(runAsVerb, Qt::CaseInsensitive) == 0)
        return ProcessStart::startElevated(file, parameters, directory);

    const QFileInfo info(file);
    if (info.isFile() && info.isExecutable())
        return ProcessStart::startDetached(file, parameters, directory);
    // A bare program name is looked up on the search path, as the shell does.
    if (!info.exists() && !file.contains(QLatin1Char('/'))) {
        const QString program = QStandardPaths::findExecutable(file);
        if (!program.isEmpty())
            return ProcessStart::startDetached(program, parameters, directory);
    }
    if (!parameters.isEmpty()) {
        LOG_ERROR("Cannot pass arguments to %1: it is not a program", loggable(file));
        return false;
    }
    return ProcessStart::openDocument(file);
}

}
