#pragma once

#include <QMetaType>
#include <QObject>

// Which page of the web UI a request names. The numbers come from the command line and the tray menu.
namespace Navigation {
Q_NAMESPACE

enum PageType : int {
    None = 0,
    Library = 1,
    Shop = 2,
};
Q_ENUM_NS(PageType)
}

Q_DECLARE_METATYPE(Navigation::PageType)
