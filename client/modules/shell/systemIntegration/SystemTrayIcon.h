#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace SystemTrayMenu {

// The entries of the icon's menu; 0 also stands for a menu closed without a choice.
enum MenuIdentifier {
    None = 0,
    Store = 1,
    Library = 2,
    Quit = 3,
    QuitBeforeStartUp = 4,
};

struct Entry
{
    MenuIdentifier identifier = None;
    // Empty for a separator.
    QString text;
    bool enabled = true;
};

// The menu for the state: until start-up has finished only the title and quit; afterwards store, library (enabled
// while a user is logged in) and quit. Texts are looked up each time, so they follow the language.
QList<Entry> entries(bool startedUp, bool loggedIn);

}

// The client's icon in the desktop's tray for the whole run: a click brings the main window to the front, its
// menu opens the store or the library or quits. One per process, made on the first call of instance(). Where the
// desktop has no tray, nothing shows and the main window is never hidden, only minimised (see hideMainWindow).
class SystemTrayIcon : public QObject
{
    Q_OBJECT
public:
    static SystemTrayIcon* instance();
    ~SystemTrayIcon() override;

    // The client's main window: the browser host's borderless window of this process; null while there is none.
    static QWidget* mainWindow();
    void showMainWindow();
    void hideMainWindow();
    void setLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }
    void setStartedUp(bool startedUp) { m_startedUp = startedUp; }
    void removeIcon();

    bool isVisible() const;
    // The menu as the icon shows it; rebuilt for the state each time it is about to show.
    QMenu* menu() const;

signals:
    void menuItemClicked(SystemTrayMenu::MenuIdentifier id);
    void iconClicked();
    void iconDoubleClicked();

private:
    SystemTrayIcon();
    void rebuildMenu();

    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    bool m_loggedIn = false;
    bool m_startedUp = false;
};

Q_DECLARE_METATYPE(SystemTrayMenu::MenuIdentifier)
