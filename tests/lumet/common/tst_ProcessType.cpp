/*
 * Checks how a process's command line decides its ProcessType, with one table row per case. By the
 * rows, no --type switch means Browser, the exact value renderer means Renderer, and --type with
 * another value, an empty one or none means Other. The test method runs once per row and compares
 * the row's type with what GetProcessType returns.
 */
#include "lumet/common/ProcessType.h"

#include <QTest>

// Lets QTest keep the enum in a QVariant, which the data column and QFETCH rely on.
Q_DECLARE_METATYPE(lumet::ProcessType)

class tst_ProcessType : public QObject
{
    Q_OBJECT
private slots:
    void classifiesByTheTypeSwitch_data();
    void classifiesByTheTypeSwitch();
};

void tst_ProcessType::classifiesByTheTypeSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<lumet::ProcessType>("type");
    const QString program = QStringLiteral("LumetWebHelper");
    QTest::newRow("no switches") << QStringList { program } << lumet::ProcessType::Browser;
    QTest::newRow("no arguments at all") << QStringList {} << lumet::ProcessType::Browser;
    QTest::newRow("other switches") << QStringList { program, "--lang=en-US", "--no-zygote" }
                                    << lumet::ProcessType::Browser;
    QTest::newRow("renderer") << QStringList { program, "--lang=en-US", "--type=renderer" }
                              << lumet::ProcessType::Renderer;
    // The value is compared with its letter case, so Renderer is not renderer.
    QTest::newRow("renderer in capitals") << QStringList { program, "--type=Renderer" } << lumet::ProcessType::Other;
    QTest::newRow("zygote") << QStringList { program, "--type=zygote" } << lumet::ProcessType::Other;
    QTest::newRow("gpu") << QStringList { program, "--type=gpu-process" } << lumet::ProcessType::Other;
    QTest::newRow("empty value") << QStringList { program, "--type=" } << lumet::ProcessType::Other;
    QTest::newRow("without value") << QStringList { program, "--type" } << lumet::ProcessType::Other;
    // A mere prefix test for --type would take this switch for the real one.
    QTest::newRow("a longer switch name")
        << QStringList { program, "--typeface=renderer" } << lumet::ProcessType::Browser;
    // The first entry is the program's name and never counts as a switch.
    QTest::newRow("program named like the switch") << QStringList { "--type=renderer" } << lumet::ProcessType::Browser;
    QTest::newRow("after the end of switches")
        << QStringList { program, "--", "--type=renderer" } << lumet::ProcessType::Browser;
}

void tst_ProcessType::classifiesByTheTypeSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(lumet::ProcessType, type);
    QCOMPARE(lumet::GetProcessType(arguments), type);
}

QTEST_GUILESS_MAIN(tst_ProcessType)
#include "tst_ProcessType.moc"
