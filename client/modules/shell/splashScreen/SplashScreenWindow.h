#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/splashScreen/HostMessage.h"

#include <QFont>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QScreen;

namespace SplashScreen {
class SplashHost;
}

// The client's own splash window: the splash picture in a thin frame, a status line near its bottom edge and an
// optional percentage, from the moment the base modules exist until the main window shows. It is the client's
// host window of the splash host link and takes the link's messages like the window of any other program would.
//
// Qt's windows live on the main thread, so this one does too; its host (the receiving end of the link) runs on a
// thread of its own, so that the main thread's own messages to it are answered while that thread waits. What a
// message changes is kept under a lock and painted when the main thread next runs its event loop.
class SplashScreenWindow : public QWidget
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static const QString bitmapResource;
    static const QString iconResource;
    // Relative to the current folder, the application folder.
    static const QString fontFile;
    static const QString fallbackFontFamily;

    // The picture and the font come from the client's resources; a missing picture leaves the window 0×0.
    explicit SplashScreenWindow(bool rightToLeft, QWidget* parent = nullptr);
    ~SplashScreenWindow() override;

    // Starts listening as the host window of that number, makes it the link's host window, sizes the window to
    // the picture at the screen's scale, centres it on the screen's work area and shows it. False when the
    // host cannot listen (the window is not shown then).
    bool open(quint64 hostWindow);

    // A progress message: the text is a translation id. An empty text changes nothing; otherwise the translated
    // line and the percent are taken when either differs from what is shown. Returns whether anything changed.
    // Any thread.
    bool takeProgress(const QString& translationId, quint32 percent);

    QString text() const;
    quint32 percent() const { return m_percent.load(); }

    // The window's picture at the scale, as paint() draws it.
    QImage render(qreal scale) const;
    void setPicture(const QImage& bitmap) { m_bitmap = bitmap; }
    const QImage& picture() const { return m_bitmap; }

    // The screen's DPI over 96.
    static qreal dpiScale(const QScreen* screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    qint64 handleMessage(const SplashScreen::HostMessage& message);
    // Draws the picture, the frame and the texts in picture pixels.
    void paint(QPainter& painter) const;
    void drawShadowedText(QPainter& painter, const QPointF& topLeft, const QString& text) const;

    QImage m_bitmap;
    QFont m_font;
    const bool m_rightToLeft;
    qreal m_scale = 1.0;
    mutable QMutex m_textLock;
    QString m_text;
    std::atomic<quint32> m_percent { 0 };
    std::unique_ptr<SplashScreen::SplashHost> m_host;
};
