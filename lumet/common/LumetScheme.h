#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace lumet {

// The custom scheme through which pages reach the web UI package: "lumet://" + startHost + "/" + entry name.
namespace LumetScheme {

inline const QByteArray name = QByteArrayLiteral("lumet");
// The one host under which the package is served; URLs of the scheme with any other host are refused.
inline const QString startHost = QStringLiteral("frontend");

// "lumet://<start host>/"; entry names follow it.
QString urlPrefix();

// Whether the URL (an address or an origin) lies on the package: the scheme, the start host and no port.
bool isOnPackage(const QUrl& url);

// Makes the scheme known to the engine. Must run before the application object exists, in every process that
// creates engine objects.
void registerScheme();

}

}
