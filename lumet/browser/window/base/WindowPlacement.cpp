/*
 * Turns a window placement into a fixed-size record and back, and fits a rectangle to the present
 * screens. Reading is strict: a malformed record gives no placement instead of a partly filled
 * one. fromRecord knows nothing of screens, so its geometry may lie outside them until
 * fitToScreens has run.
 */
#include "lumet/browser/window/base/WindowPlacement.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

namespace lumet {

namespace {

// The minimised and maximised positions are left to the desktop ("not set").
constexpr qint32 unsetPosition = -1;

qint64 overlapArea(const QRect& a, const QRect& b)
{
    const QRect overlap = a.intersected(b);
    return overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
}

}

QByteArray WindowPlacement::toRecord() const
{
    QByteArray record;
    QDataStream stream(&record, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint32(recordSize) << quint32(0) << quint32(showCommand);
    stream << unsetPosition << unsetPosition << unsetPosition << unsetPosition;
    // Right and bottom are written as left plus width and top plus height, because QRect::right()
    // is one less. Left 100 and width 640 store 740, and fromRecord gets 640 back as 740 - 100.
    stream << qint32(normalGeometry.left()) << qint32(normalGeometry.top())
           << qint32(normalGeometry.left() + normalGeometry.width())
           << qint32(normalGeometry.top() + normalGeometry.height());
    return record;
}

std::optional<WindowPlacement> WindowPlacement::fromRecord(const QByteArray& record)
{
    if (record.size() != recordSize)
        return std::nullopt;
    QDataStream stream(record);
    stream.setByteOrder(QDataStream::LittleEndian);
    quint32 length = 0;
    quint32 flags = 0;
    quint32 show = 0;
    qint32 unused = 0;
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
    stream >> length >> flags >> show >> unused >> unused >> unused >> unused >> left >> top >> right >> bottom;
    if (length != quint32(recordSize) || show < ShowNormal || show > ShowMaximized)
        return std::nullopt;
    WindowPlacement placement;
    placement.showCommand = ShowCommand(show);
    placement.normalGeometry = QRect(QPoint(left, top), QSize(right - left, bottom - top));
    if (placement.normalGeometry.isEmpty())
        return std::nullopt;
    return placement;
}

QRect WindowPlacement::fitToScreens(const QRect& geometry, const QList<QRect>& workAreas)
{
    if (workAreas.isEmpty())
        return geometry;
    const QRect* area = &workAreas.first();
    qint64 best = 0;
    // Only a strictly larger overlap replaces the choice, so ties go to the earlier screen.
    for (const QRect& candidate : workAreas) {
        const qint64 overlap = overlapArea(geometry, candidate);
        if (overlap > best) {
            best = overlap;
            area = &candidate;
        }
    }
    // The size is cut first so that the upper bounds below do not fall under the lower ones, which
    // std::clamp requires. In a work area 1920 wide starting at 0, a window 640 wide at 1800 moves
    // to 1280.
    QRect fitted(geometry.topLeft(), geometry.size().boundedTo(area->size()));
    fitted.moveLeft(std::clamp(fitted.left(), area->left(), area->left() + area->width() - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), area->top(), area->top() + area->height() - fitted.height()));
    return fitted;
}

}
