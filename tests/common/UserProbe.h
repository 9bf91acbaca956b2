#pragma once

// The other side of tests that start programs as another user: the userprobe program (userprobe.cpp), built
// beside each test program that uses it, and the report it writes.

#include "tests/common/UnprivilegedUser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

#include <unistd.h>

namespace UserProbe {

// The variable that names the probe's report file.
inline const QString outputVariable = QStringLiteral("ZK_PROBE_OUTPUT");
// The report file in the probe's working folder, when the variable did not reach it.
inline const QString defaultOutputName = QStringLiteral("probe-report");

// The probe that the tests run: the one beside the test program until place() put a copy elsewhere.
inline QString& placedProgram()
{
    static QString path;
    return path;
}

inline QString programPath()
{
    return placedProgram().isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe")
                                     : placedProgram();
}

// Puts a copy of the probe where the unprivileged account reaches it (UnprivilegedUser::placeForOthers) and
// runs that copy from now on; false when it cannot be made.
inline bool place(const QString& folder)
{
    const QString copy = UnprivilegedUser::placeForOthers(
        QCoreApplication::applicationDirPath() + QStringLiteral("/userprobe"), folder);
    placedProgram() = copy;
    return !copy.isEmpty();
}

// What one run of the probe reported.
class Report
{
public:
    static Report read(const QString& path)
    {
        Report report;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return report;
        const QList<QByteArray> entries = file.readAll().split('\0');
        for (const QByteArray& entry : entries) {
            const int separator = entry.indexOf('=');
            if (separator > 0)
                report.m_records.append(
                    { QString::fromUtf8(entry.left(separator)), QString::fromUtf8(entry.mid(separator + 1)) });
        }
        return report;
    }

    bool isValid() const { return !m_records.isEmpty(); }

    QString value(const QString& key) const
    {
        for (const auto& record : m_records) {
            if (record.first == key)
                return record.second;
        }
        return QString();
    }

    QStringList values(const QString& key) const
    {
        QStringList found;
        for (const auto& record : m_records) {
            if (record.first == key)
                found.append(record.second);
        }
        return found;
    }

    // argv, the program's own path first.
    QStringList arguments() const { return values(QStringLiteral("arg")); }

    // The environment's entries, in the order the program got them.
    QStringList environmentEntries() const { return values(QStringLiteral("env")); }

    QStringList environmentNames() const
    {
        QStringList names;
        for (const QString& entry : environmentEntries())
            names.append(entry.left(entry.indexOf(QLatin1Char('='))));
        return names;
    }

    QMap<QString, QString> environment() const
    {
        QMap<QString, QString> variables;
        for (const QString& entry : environmentEntries()) {
            const int separator = entry.indexOf(QLatin1Char('='));
            variables.insert(entry.left(separator), entry.mid(separator + 1));
        }
        return variables;
    }

private:
    QList<QPair<QString, QString>> m_records;
};

// The reports of one test's probe runs, a file per run, in a folder the account may write to.
class ReportFolder
{
public:
    // Makes the folder; where this process is root and the account exists, the account becomes its owner.
    bool create(const QString& path)
    {
        m_path = path;
        const bool toGive = ::geteuid() == 0 && UnprivilegedUser::userId() >= 0;
        return QDir().mkpath(path) && (!toGive || UnprivilegedUser::give(path));
    }

    // The report file of the next run, for the probe's outputVariable.
    QString next() { return m_last = QStringLiteral("%1/report%2").arg(m_path).arg(++m_runs); }
    QString last() const { return m_last; }

    // Waits until the last run has ended (reaped tells so, and gives the exit code, as UserProcess::reap does)
    // and reads its report; an invalid report unless the probe ended with exit code 0.
    Report finish(const std::function<bool(int* exitCode)>& reaped) const
    {
        int exitCode = -1;
        if (!QTest::qWaitFor([&] { return reaped(&exitCode); }, 20000) || exitCode != 0)
            return Report();
        return Report::read(m_last);
    }

private:
    QString m_path;
    QString m_last;
    int m_runs = 0;
};

}
