#pragma once

namespace lumet {
class QBrowserView;
}

// What the front end's window reports (loads, failed loads, the page's console), written into the client's log.
class FrontendViewLog
{
public:
    // For as long as the view lives.
    static void follow(lumet::QBrowserView* view);
};
