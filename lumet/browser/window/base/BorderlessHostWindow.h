#pragma once

#include "lumet/browser/window/base/BaseHostWindow.h"

namespace lumet {

// The host window without a system frame, which every Qt view gets: the page draws its own title bar and marks
// the areas that move the window; the window offers resizing at its edges, maximising and its minimum size itself.
class BorderlessHostWindow : public BaseHostWindow
{
    Q_OBJECT
public:
    // The strips at the window's edges that resize it, in logical pixels.
    struct Frame
    {
        int border;
        int corner;
    };
    // What the desktop's sizing frame gives at 96 dpi: a padded border and a sizing border of 4 pixels each, and
    // corners that reach a border and a pixel further along the edges.
    static constexpr int desktopBorder = 4 + 4;
    static constexpr Frame desktopFrame { desktopBorder, 1 + 2 * desktopBorder };

    static inline const QString windowClassName = QStringLiteral("lumet-cef-borderless-windowcls");

    using BaseHostWindow::BaseHostWindow;

    // What the point (client coordinates) of a window of that client size is for: the edges resize a resizable
    // window that is not maximised; elsewhere, and at every edge of a window that may not be resized, the
    // draggable region moves the window and the rest is the page's.
    static HitArea HitTest(const QPoint& point,
        const QSize& clientSize,
        bool maximized,
        bool resizable,
        const QRegion& draggable,
        const Frame& frame = desktopFrame);

    QString GetWindowClassName() const override;

protected:
    QWidget* CreateNativeWindow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    HitArea hitTest(const QPoint& point) const override;
    void applyMinimumSize() override;
};

}
