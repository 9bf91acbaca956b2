#include "shared/platform/SystemMemory.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

class tst_SystemMemory : public QObject
{
    Q_OBJECT
private slots:
    void agreesWithTheKernelsMemoryReport();
};

// The kernel's memory report counts the same pages in KiB; the two sources must give the same byte count.
void tst_SystemMemory::agreesWithTheKernelsMemoryReport()
{
    QFile report(QStringLiteral("/proc/meminfo"));
    if (!report.open(QIODevice::ReadOnly))
        QSKIP("this machine has no /proc/meminfo");
    const QRegularExpressionMatch total
        = QRegularExpression(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption)
              .match(QString::fromLatin1(report.readAll()));
    QVERIFY(total.hasMatch());
    QCOMPARE(SystemMemory::totalPhysical(), total.captured(1).toULongLong() * 1024);
}

QTEST_APPLESS_MAIN(tst_SystemMemory)
#include "tst_SystemMemory.moc"
