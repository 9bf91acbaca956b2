#include "shared/platform/ExecutablePath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ExecutablePath {

QString current()
{
    // readlink does not say how long the target is, so grow the buffer until the answer fits with room left.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return QString();
        if (static_cast<size_t>(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), static_cast<int>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

QString currentDirectory()
{
    const QString path = current();
    const int separator = path.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        return path;
    // The root folder keeps its one separator.
    return separator == 0 ? QStringLiteral("/") : path.left(separator);
}

int openCurrent()
{
    return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

bool isCurrent(const QString& path)
{
    struct stat running = {};
    struct stat candidate = {};
    // stat on the link of /proc reaches the image itself, even when its file was deleted or replaced.
    if (path.isEmpty() || ::stat("/proc/self/exe", &running) != 0
        || ::stat(QFile::encodeName(path).constData(), &candidate) != 0)
        return false;
    return running.st_dev == candidate.st_dev && running.st_ino == candidate.st_ino;
}

}
