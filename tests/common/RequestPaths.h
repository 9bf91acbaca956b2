#pragma once

// The two ways a NetworkManager sends a request, as the rows of a test's global data: every case of a test that
// fetches through managers runs on Qt's stack and on the light path, which must give the same results.
class RequestPaths
{
public:
    // Adds the column and its rows; called from initTestCase_data().
    static void addRows();
    // Whether the managers of the current row take the light path.
    static bool light();
};
