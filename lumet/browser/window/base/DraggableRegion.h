#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace lumet {

struct DraggableRegion;
using DraggableRegions = std::vector<DraggableRegion>;

// One area of the page that moves the window (draggable) or that is cut out of such an area (not draggable), in
// the page's CSS pixels, which are the window's logical pixels.
//
// The page marks them as the desktop's web views do, with the style "-webkit-app-region: drag" or "no-drag". A
// script in the page reports them, in document order, whenever they may have changed.
struct DraggableRegion
{
    QRect bounds;
    bool draggable = true;

    // More areas than a page has any use for; a report with more is refused.
    static constexpr int maximumCount = 1024;

    // The page's report: a JSON array of [x, y, width, height, draggable (0 or 1)] entries with integer values.
    // None for anything else, or for more than maximumCount entries.
    static std::optional<DraggableRegions> fromReport(const QByteArray& report);

    // A JavaScript function expression that takes one function and calls it with the report text each time the
    // areas changed (first when the document has been read).
    static QString reportScript();
};

}
