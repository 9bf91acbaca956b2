/*
 * Sorts the points of a frameless window into resize edges, caption and page area. The static
 * HitTest works from its arguments alone; the hitTest override feeds it the window's current
 * state, with initialSize() as the client size, which eventFilter refreshes whenever the native
 * window is resized.
 */
#include "lumet/browser/window/base/BorderlessHostWindow.h"

#include <QEvent>
#include <QWidget>

namespace lumet {

BaseHostWindow::HitArea BorderlessHostWindow::HitTest(const QPoint& point,
    const QSize& clientSize,
    bool maximized,
    bool resizable,
    const QRegion& draggable,
    const Frame& frame)
{
    HitArea area = HitArea::Client;
    if (!maximized) {
        const int x = point.x();
        const int y = point.y();
        const int width = clientSize.width();
        const int height = clientSize.height();
        // The top and bottom strips are tested before the sides, so corners extend only along the
        // horizontal edges. With the default frame (border 8, corner 17) and a width of 640, y = 5
        // gives TopRight from x = 623, while x = 3, y = 12 gives Left.
        if (y < frame.border)
            area = x < frame.corner ? HitArea::TopLeft : x >= width - frame.corner ? HitArea::TopRight : HitArea::Top;
        else if (y >= height - frame.border)
            area = x < frame.corner         ? HitArea::BottomLeft
                : x >= width - frame.corner ? HitArea::BottomRight
                                            : HitArea::Bottom;
        else if (x < frame.border)
            area = HitArea::Left;
        else if (x >= width - frame.border)
            area = HitArea::Right;
    }
    // A window of fixed size drops the edge found here, so a draggable title bar that reaches the
    // edge still moves it.
    if (area != HitArea::Client && resizable)
        return area;
    return draggable.contains(point) ? HitArea::Caption : HitArea::Client;
}

QString BorderlessHostWindow::GetWindowClassName() const
{
    return windowClassName;
}

QWidget* BorderlessHostWindow::CreateNativeWindow()
{
    return createNativeWindow(Qt::Window | Qt::FramelessWindowHint);
}

bool BorderlessHostWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The client size is what the hit test and a preferred size compare against.
    if (watched == GetWindowHandle() && event->type() == QEvent::Resize)
        setInitialSize(GetWindowHandle()->size());
    return BaseHostWindow::eventFilter(watched, event);
}

BaseHostWindow::HitArea BorderlessHostWindow::hitTest(const QPoint& point) const
{
    QWidget* window = GetWindowHandle();
    return HitTest(point, initialSize(), window && window->isMaximized(), isResizable(), draggableRegion());
}

void BorderlessHostWindow::applyMinimumSize()
{
    if (QWidget* window = GetWindowHandle())
        window->setMinimumSize(minimumSize());
}

}

#include "moc_BorderlessHostWindow.cpp"
