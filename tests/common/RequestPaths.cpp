/*
 * Supplies two global data rows, so that each case runs once per row, and reads the current row's
 * flag.
 */
#include "tests/common/RequestPaths.h"

#include <QTest>

void RequestPaths::addRows()
{
    QTest::addColumn<bool>("lightPath");
    QTest::newRow("Qt's stack") << false;
    QTest::newRow("light path") << true;
}

bool RequestPaths::light()
{
    QFETCH_GLOBAL(bool, lightPath);
    return lightPath;
}
