#pragma once

#include <QRect>

#include <vector>

namespace lumet {

// One area of the page that moves the window (draggable) or that is cut out of such an area (not draggable), in
// the page's CSS pixels, which are the window's logical pixels.
struct DraggableRegion
{
    QRect bounds;
    bool draggable = true;
};

using DraggableRegions = std::vector<DraggableRegion>;

}
