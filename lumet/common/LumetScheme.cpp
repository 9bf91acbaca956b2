#include "lumet/common/LumetScheme.h"

#include <QWebEngineUrlScheme>

namespace lumet::LumetScheme {

QString urlPrefix()
{
    return QString::fromLatin1(name) + QStringLiteral("://") + startHost + QLatin1Char('/');
}

bool isOnPackage(const QUrl& url)
{
    return url.scheme() == QString::fromLatin1(name) && url.host().compare(startHost, Qt::CaseInsensitive) == 0
        && url.port() == -1;
}

void registerScheme()
{
    if (QWebEngineUrlScheme::schemeByName(name).name() == name)
        return;
    QWebEngineUrlScheme scheme(name);
    // A standard scheme with a host, so that relative links and origins work as on the web. Secure, so that the
    // page is a secure context, and CORS-enabled, so that its scripts may fetch from its own origin.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

}
