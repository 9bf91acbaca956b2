#include "service/impersonation/ProgramStarter.h"

#include "shared/constants/Constants.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/SignatureCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProgramStarter {

const QString signerUnit = QStringLiteral("Program Starter");

namespace {

// The SHA-256 of the whole file open at the descriptor; empty when it cannot be read.
QByteArray contentHash(int descriptor)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(descriptor, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return QByteArray();
        if (count == 0)
            return hash.result();
        hash.addData(buffer, int(count));
        offset += count;
    }
}

// Whether the two open files are one file, or two files of the same bytes.
bool sameProgram(int descriptor, const struct stat& program, int otherDescriptor)
{
    struct stat other = {};
    if (otherDescriptor < 0 || ::fstat(otherDescriptor, &other) != 0 || !S_ISREG(other.st_mode))
        return false;
    if (other.st_dev == program.st_dev && other.st_ino == program.st_ino)
        return true;
    // Only a file of the very same size can hold the same bytes: nothing else is ever hashed here.
    if (other.st_size != program.st_size)
        return false;
    const QByteArray hash = contentHash(descriptor);
    return !hash.isEmpty() && hash == contentHash(otherDescriptor);
}

int openRegular(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}

QString whyStarter(int descriptor, const QString& path)
{
    struct stat program = {};
    if (descriptor < 0 || ::fstat(descriptor, &program) != 0)
        return QString();
    const QString helper = QDir(ExecutablePath::currentDirectory()).filePath(Constants::elevationHelperExecutableName);
    const struct
    {
        QString path;
        int descriptor;
    } starters[] = {
        // This program's own image, also when its file was replaced since.
        { ExecutablePath::current(), ExecutablePath::openCurrent() },
        { helper, openRegular(helper) },
    };
    QString why;
    for (const auto& starter : starters) {
        if (why.isEmpty() && sameProgram(descriptor, program, starter.descriptor))
            why = QStringLiteral("it is %1 or a copy of it, which starts programs for others").arg(starter.path);
        if (starter.descriptor >= 0)
            ::close(starter.descriptor);
    }
    if (why.isEmpty() && SignatureCheck::trustedSignerUnits(path).contains(signerUnit))
        why = QStringLiteral("its signer declares it a program that starts programs for others");
    return why;
}

}
