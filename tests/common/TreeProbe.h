#pragma once

// The other side of the tests of process tracking: the treeprobe program (treeprobe.cpp), built beside each test
// program that uses it, and the FIFOs that hold its processes until the test releases them.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TreeProbe {

// The probe beside the test program.
inline QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/treeprobe");
}

// The plan's words as arguments: "spawn 2 [ hold a%i ]" gives spawn, 2, [, hold, a%i, ].
inline QStringList plan(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The FIFOs that "hold" steps wait on, in one folder.
class Holds
{
public:
    explicit Holds(const QString& folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
    }

    QString folder() const { return m_folder; }
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }

    // Makes the FIFO, replacing an old one; anybody may open it.
    bool make(const QString& name) const
    {
        const QByteArray native = QFile::encodeName(path(name));
        ::unlink(native.constData());
        return ::mkfifo(native.constData(), 0666) == 0 && ::chmod(native.constData(), 0666) == 0;
    }

    bool make(const QStringList& names) const
    {
        for (const QString& name : names) {
            if (!make(name))
                return false;
        }
        return true;
    }

    // Lets the process that waits on the FIFO go on, once one waits on it, running the event loop meanwhile;
    // false when none came within the time. Once only: the released process no longer waits.
    bool release(const QString& name, int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([&] { return tryRelease(name); }, timeoutMs);
    }

    // Lets the process that waits on the FIFO go on; false while nobody waits on it.
    bool tryRelease(const QString& name) const
    {
        const int descriptor = ::open(QFile::encodeName(path(name)).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        ::close(descriptor);
        return true;
    }

private:
    QString m_folder;
};

}
