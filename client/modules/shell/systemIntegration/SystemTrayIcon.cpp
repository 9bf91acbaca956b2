/*
 * Keeps the client's icon in the desktop's tray, and hides and restores the main window. entries()
 * derives the menu from the start-up and login state, and rebuildMenu() turns that list into
 * actions each time the menu is about to open. Clicks leave as signals, so what an entry does is
 * decided by the receiver. No pointer to the main window is kept: it is searched for by name on
 * each call.
 */
#include "client/modules/shell/systemIntegration/SystemTrayIcon.h"

#include "shared/constants/Constants.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

// The browser host names its borderless main window so.
const QString mainWindowName = QStringLiteral("lumet-cef-borderless-windowcls");
// The longest tip the tray of any desktop is sure to show whole.
constexpr int maximumTipLength = 127;

QIcon clientIcon()
{
    const QIcon themed = QIcon::fromTheme(Constants::clientExecutableName);
    if (!themed.isNull())
        return themed;
    // Drawn rather than shipped: a tray icon must never be empty, or it does not show at all.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1e, 0x6f, 0xd9));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(pixmap.rect(), 12, 12);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(44);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Z"));
    // Painting has to end before the icon takes its copy, as a pixmap should not be copied with a
    // painter active on it.
    painter.end();
    return QIcon(pixmap);
}

}

namespace SystemTrayMenu {

QList<Entry> entries(bool startedUp, bool loggedIn)
{
    const Entry title { None, Constants::productDisplayName, false };
    const Entry separator { None, QString(), false };
    const QString quit = qtTrId("ClientApplication.QuitAction");
    // Quitting has an identifier of its own here, which the module answers by accepting the quit
    // at once instead of requesting it.
    if (!startedUp)
        return { title, separator, { QuitBeforeStartUp, quit, true } };
    return { title,
        separator,
        { Store, qtTrId("ClientSettings.StoreViewName"), true },
        { Library, qtTrId("ClientSettings.LibraryViewName"), loggedIn },
        separator,
        { Quit, quit, true } };
}

}

SystemTrayIcon* SystemTrayIcon::instance()
{
    // The first call needs an existing application object: it becomes the parent and deletes the
    // icon, after which this pointer must not be used.
    static SystemTrayIcon* icon = new SystemTrayIcon;
    return icon;
}

SystemTrayIcon::SystemTrayIcon()
    : QObject(QCoreApplication::instance())
    , m_icon(new QSystemTrayIcon(clientIcon(), this))
    , m_menu(new QMenu)
{
    qRegisterMetaType<SystemTrayMenu::MenuIdentifier>("SystemTrayMenu::MenuIdentifier");
    m_icon->setToolTip(Constants::productDisplayName.left(maximumTipLength));
    m_icon->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &SystemTrayIcon::rebuildMenu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit iconClicked();
        else if (reason == QSystemTrayIcon::DoubleClick)
            emit iconDoubleClicked();
    });
    rebuildMenu();
    m_icon->show();
}

SystemTrayIcon::~SystemTrayIcon()
{
    // The menu has no parent, and setContextMenu() does not take ownership, so it is deleted by
    // hand.
    delete m_menu;
}

void SystemTrayIcon::rebuildMenu()
{
    // Also deletes the previous actions, which the menu owns, together with their connections.
    m_menu->clear();
    for (const SystemTrayMenu::Entry& entry : SystemTrayMenu::entries(m_startedUp, m_loggedIn)) {
        if (entry.text.isEmpty()) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        const SystemTrayMenu::MenuIdentifier identifier = entry.identifier;
        if (identifier != SystemTrayMenu::None)
            connect(action, &QAction::triggered, this, [this, identifier] { emit menuItemClicked(identifier); });
    }
}

QWidget* SystemTrayIcon::mainWindow()
{
    // Hidden windows are in this list too, which is how showMainWindow() finds one that was sent
    // to the tray.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == mainWindowName)
            return widget;
    }
    return nullptr;
}

void SystemTrayIcon::showMainWindow()
{
    QWidget* window = mainWindow();
    if (!window)
        return;
    // show() would leave a minimized window minimized, while showNormal() on any other window
    // would undo a maximized state.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void SystemTrayIcon::hideMainWindow()
{
    QWidget* window = mainWindow();
    if (!window)
        return;
    // A hidden window without a tray icon to bring it back would be out of the player's reach.
    if (isVisible())
        window->hide();
    else
        window->showMinimized();
}

void SystemTrayIcon::removeIcon()
{
    m_icon->hide();
}

bool SystemTrayIcon::isVisible() const
{
    // Both are asked because the icon counts as visible once show() was called, even on a desktop
    // without a tray.
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QMenu* SystemTrayIcon::menu() const
{
    return m_menu;
}

#include "moc_SystemTrayIcon.cpp"
