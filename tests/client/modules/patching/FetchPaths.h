#pragma once

#include "client/modules/patching/actions/FetchLane.h"

#include <QTest>

// The two ways a run fetches the new files it works on ahead of their turn, as the rows of a test's global data:
// every case of a test that fetches runs with the downloads on the main thread and on lanes, which must give the
// same results.
class FetchPaths
{
public:
    // Adds the column and its rows; called from initTestCase_data().
    static void addRows()
    {
        QTest::addColumn<bool>("lanes");
        QTest::newRow("main thread") << false;
        QTest::newRow("lanes") << true;
    }
    // Whether the current row fetches on lanes.
    static bool lanes()
    {
        QFETCH_GLOBAL(bool, lanes);
        return lanes;
    }
    // Lets runs use lanes as the current row says; called from init().
    static void apply() { Modules::Patching::FetchLane::setUsable(lanes()); }
};
