#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

#include <optional>

namespace lumet {

// Where a host window was left: its state and its normal (not maximised, not minimised) geometry, stored as the
// 44-byte record the client has always kept under "WindowPlacement_<window class>" (eleven little-endian 32-bit
// fields: length, flags, show command, minimised position, maximised position, normal rectangle as left, top,
// right, bottom).
struct WindowPlacement
{
    enum ShowCommand : quint32 {
        ShowNormal = 1,
        ShowMinimized = 2,
        ShowMaximized = 3,
    };

    static constexpr int recordSize = 44;

    ShowCommand showCommand = ShowNormal;
    QRect normalGeometry;

    QByteArray toRecord() const;
    // None for a record of another size, another length field, an unknown show command or an empty rectangle.
    static std::optional<WindowPlacement> fromRecord(const QByteArray& record);

    // The geometry on the screens that exist now: on the screen (work area) that holds most of it, or the first
    // one when it lies on none; made no larger than that work area and moved until it lies wholly inside.
    static QRect fitToScreens(const QRect& geometry, const QList<QRect>& workAreas);
};

}
