#pragma once

// The process trees that the tests of tree tracking build with the treeprobe (tests/common/treeprobe.cpp), as
// QtTest data rows, for the chain itself and for the service that reports it.

#include <QStringList>
#include <QTest>

namespace TreeCases {

// Columns: plan (the root's treeprobe plan), holds (the FIFOs its processes wait on, released in this order),
// liveWhenHeld (how many processes of the tree run while all of them wait), rootLivesWhenHeld, processes (how
// many processes the tree has in all, the root included), exitCode (the tree's) and needsKernelEvents: without
// the kernel's events a process that started a session of its own and ended between two looks at /proc cannot
// be followed further, so the double fork needs them.
inline void addColumns()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("holds");
    QTest::addColumn<int>("liveWhenHeld");
    QTest::addColumn<bool>("rootLivesWhenHeld");
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("needsKernelEvents");
}

inline QStringList numbered(const QString& name, int count)
{
    QStringList names;
    for (int number = 0; number < count; ++number)
        names.append(name + QString::number(number));
    return names;
}

inline void addRows()
{
    QTest::newRow("exit 0") << "exit 0" << QStringList() << 0 << false << 1 << 0 << false;
    QTest::newRow("exit 3") << "exit 3" << QStringList() << 0 << false << 1 << 3 << false;
    QTest::newRow("killed by a signal") << "signal 9" << QStringList() << 0 << false << 1 << -9 << false;
    QTest::newRow("root ends before its child")
        << "spawn 1 [ hold child exit 0 ] exit 0" << QStringList { "child" } << 1 << false << 2 << 0 << false;
    QTest::newRow("exit codes 3 then 0 leave 3")
        << "spawn 1 [ hold a exit 3 ] spawn 1 [ hold b exit 0 ] hold root exit 0" << QStringList { "a", "b", "root" }
        << 3 << true << 3 << 3 << false;
    QTest::newRow("double fork") << "detach [ hold daemon exit 5 ] exit 0" << QStringList { "daemon" } << 1 << false
                                 << 3 << 5 << true;
    QTest::newRow("chain of sub-second launchers")
        << "spawn 1 [ spawn 1 [ spawn 1 [ hold game exit 3 ] exit 0 ] exit 0 ] exit 0" << QStringList { "game" } << 1
        << false << 4 << 3 << false;
    QTest::newRow("50 children") << "spawn 50 [ hold child%i exit 0 ] waitall exit 0" << numbered("child", 50) << 51
                                 << true << 51 << 0 << false;
}

}
