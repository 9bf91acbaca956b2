/*
 * Draws the splash window and updates it from messages that arrive on the host's thread.
 * handleMessage() stores the text and percentage through takeProgress() and queues the repaint or
 * the closing to the window's own thread. Painting to the screen and render() share paint(), which
 * works in picture pixels and leaves the scaling to the painter. open() takes the window's size
 * from the picture, so a picture set after it does not resize the window.
 */
#include "client/modules/shell/splashScreen/SplashScreenWindow.h"

#include "shared/splashScreen/SplashHost.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QWindow>

#include <cmath>

// The picture is compiled into this library, which a program only links; outside any namespace, as Qt's macro
// requires.
static void initSplashScreenResources()
{
    Q_INIT_RESOURCE(splashScreen);
}

namespace {

constexpr qreal referenceDpi = 96.0;
// 10 point at the reference DPI.
constexpr int fontPixelSize = 13;
// Written as 0xAARRGGBB: the leading 0xC8 is an alpha of 200 out of 255, which fromRgba() keeps
// and QColor's constructor from a QRgb would ignore.
const QColor shadowColor = QColor::fromRgba(0xC8000000);
const QColor textColor = QColor::fromRgba(0xC8FFFFFF);
const QColor frameColor = QColor::fromRgba(0xAA000000);
constexpr qreal frameWidth = 2.0;
// The status line's distance from the picture's bottom edge, and where the percentage is centred.
constexpr qreal statusLineOffset = 25.0;
// For a line wider than the picture: its left end stays in view and the rest runs off the right
// edge.
constexpr qreal statusLineMinimumX = 5.0;
constexpr qreal percentCentreFromBottom = 0.3;
constexpr qreal percentTextOffset = 2.0;
// The band at the bottom that holds both texts: what a progress message repaints.
constexpr qreal textBandShare = 0.32;
constexpr quint32 maximumShownPercent = 100;

}

const QString SplashScreenWindow::bitmapResource = QStringLiteral(":/Client/images/splashscreen.bmp");
const QString SplashScreenWindow::iconResource = QStringLiteral(":/Client/appicon");
const QString SplashScreenWindow::fontFile = QStringLiteral("Resources/fonts/NotoSansTC-Light.otf");
const QString SplashScreenWindow::fallbackFontFamily = QStringLiteral("Arial");

SplashScreenWindow::SplashScreenWindow(bool rightToLeft, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_rightToLeft(rightToLeft)
{
    initSplashScreenResources();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QCoreApplication::applicationName());
    m_bitmap.load(bitmapResource);
    const QIcon icon(iconResource);
    if (!icon.availableSizes().isEmpty())
        setWindowIcon(icon);

    const int fontId = QFontDatabase::addApplicationFont(fontFile);
    const QStringList families = fontId < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(fontId);
    m_font = QFont(families.isEmpty() ? fallbackFontFamily : families.first());
    m_font.setStyleHint(QFont::SansSerif);
    // Pixels, not points: the painter is already scaled by the DPI, and a point size would count
    // it a second time.
    m_font.setPixelSize(fontPixelSize);
}

// Defined where SplashHost is a complete type, as unique_ptr needs. m_host is the last member and
// so is destroyed first, before the lock and text its callback uses.
SplashScreenWindow::~SplashScreenWindow() = default;

bool SplashScreenWindow::open(quint64 hostWindow)
{
    m_host = std::make_unique<SplashScreen::SplashHost>(
        [this](const SplashScreen::HostMessage& message) { return handleMessage(message); });
    if (!m_host->listen(hostWindow)) {
        LOG_WARN("Could not open the splash window as host %1", hostWindow);
        m_host.reset();
        return false;
    }
    SplashScreen::setHostWindow(hostWindow);

    QScreen* screen = QGuiApplication::primaryScreen();
    m_scale = dpiScale(screen);
    // Rounded down so that the scaled picture covers the window's last row and column: 501 pixels
    // at 1.25 are 626.25, so the window is 626 wide.
    const QSize size(int(std::floor(m_bitmap.width() * m_scale)), int(std::floor(m_bitmap.height() * m_scale)));
    resize(size);
    if (screen) {
        const QRect work = screen->availableGeometry();
        move(work.left() + (work.width() / 2 - size.width() / 2), work.top() + (work.height() / 2 - size.height() / 2));
    }
    show();
    return true;
}

qreal SplashScreenWindow::dpiScale(const QScreen* screen)
{
    return screen ? screen->logicalDotsPerInch() / referenceDpi : 1.0;
}

qint64 SplashScreenWindow::handleMessage(const SplashScreen::HostMessage& message)
{
    if (message.message == SplashScreen::HostMessage::closeMessage) {
        // The window and its host belong to the main thread; this thread only answers.
        QMetaObject::invokeMethod(
            this,
            [this] {
                close();
                // The host is still running the handler when the message arrives, so it can only
                // be destroyed from this later call.
                m_host.reset();
            },
            Qt::QueuedConnection);
        return 0;
    }
    if (message.message != SplashScreen::HostMessage::copyDataMessage)
        return 0;
    if (!message.isProgress())
        return 1;
    if (takeProgress(message.progressText(), message.data)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A picture 300 high at a scale of 1.25 fills 375 rows, 120 of them the band, so
                // the repaint starts at row 255.
                const int top = int(height() - m_bitmap.height() * textBandShare * m_scale);
                update(QRect(0, top, width(), height() - top));
            },
            Qt::QueuedConnection);
    }
    return 0;
}

bool SplashScreenWindow::takeProgress(const QString& translationId, quint32 percent)
{
    // The percent is dropped as well when it comes without a text.
    if (translationId.isEmpty())
        return false;
    // An id without a translation comes back from qtTrId() unchanged and is shown as it is.
    const QString line = qtTrId(translationId.toUtf8().constData());
    QMutexLocker lock(&m_textLock);
    if (line == m_text && percent == m_percent.load())
        return false;
    // A paint may still pair the old line with this percent, as percent() takes no lock; the
    // repaint queued afterwards draws both new values.
    m_percent.exchange(percent);
    m_text = line;
    return true;
}

QString SplashScreenWindow::text() const
{
    QMutexLocker lock(&m_textLock);
    return m_text;
}

QImage SplashScreenWindow::render(qreal scale) const
{
    QImage image(int(std::floor(m_bitmap.width() * scale)),
        int(std::floor(m_bitmap.height() * scale)),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint(painter);
    return image;
}

void SplashScreenWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Set before the scaling, because the region is in window pixels and a scaled painter would
    // multiply it.
    painter.setClipRegion(event->region());
    painter.scale(m_scale, m_scale);
    paint(painter);
}

void SplashScreenWindow::mousePressEvent(QMouseEvent* event)
{
    // The whole window drags like a title bar.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

void SplashScreenWindow::paint(QPainter& painter) const
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const qreal width = m_bitmap.width();
    const qreal height = m_bitmap.height();
    painter.drawImage(QRectF(0, 0, width, height), m_bitmap);
    painter.setPen(QPen(frameColor, frameWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the picture's edge, so only its inner half, 1 picture
    // pixel, is visible.
    painter.drawRect(QRectF(0, 0, width, height));

    painter.setFont(m_font);
    const QFontMetricsF metrics(m_font);
    const QString line = text();
    if (!line.isEmpty()) {
        const qreal lineWidth = metrics.horizontalAdvance(line);
        const qreal x = lineWidth > width ? statusLineMinimumX : int(width / 2) - lineWidth * 0.5;
        drawShadowedText(painter, QPointF(x, height - statusLineOffset), line);
    }
    const quint32 shown = percent();
    // 0 and values over 100 show no number; the status line does not depend on this.
    if (shown > 0 && shown <= maximumShownPercent) {
        const QString number = QStringLiteral("%1 %").arg(shown);
        const QRectF bounds = metrics.boundingRect(number);
        const QPointF centre(width * 0.5, height - height * percentCentreFromBottom);
        drawShadowedText(painter,
            QPointF(centre.x() - bounds.width() * 0.5 + percentTextOffset,
                centre.y() - bounds.height() * 0.5 + percentTextOffset),
            number);
    }
}

void SplashScreenWindow::drawShadowedText(QPainter& painter, const QPointF& topLeft, const QString& text) const
{
    QTextOption option(m_rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(m_rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    const QFontMetricsF metrics(m_font);
    // The box is exactly as wide as the text, so left and right alignment put it in the same place
    // and the direction only orders the characters.
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    painter.setPen(shadowColor);
    painter.drawText(QRectF(topLeft + QPointF(1, 1), size), text, option);
    painter.setPen(textColor);
    painter.drawText(QRectF(topLeft, size), text, option);
}

#include "moc_SplashScreenWindow.cpp"
