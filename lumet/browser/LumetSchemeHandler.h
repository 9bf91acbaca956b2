#pragma once

#include "lumet/browser/UiPackage.h"

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace lumet {

// Serves the web UI package under the custom scheme: "lumet://<start host>/<entry>" answers with the entry of
// that name and its MIME type. Only the start host is served. The entry name is the URL's path, percent-decoded,
// without query or fragment; names with empty, "." or ".." segments are refused. Whatever is refused or missing
// fails as "not found"; nothing of a request can stop the program.
//
// Entries go only to the package's own pages and to what the client loads itself: a request that a page of
// another origin started (a frame of the front end moving its window, a page framing an entry or loading a script
// of the package) is refused. A page of the package in a frame of another origin would be same-origin with the
// front end and reach it through "top"; a script would hand its content to whoever loaded it.
//
// The package is opened once for all requests, and each answer streams its entry to the engine as the engine
// reads, so a request costs the thread that starts it no more than finding the entry.
class LumetSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    LumetSchemeHandler(const QString& packagePath, const QByteArray& password, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The entry that the URL names; empty when the URL is not one the handler serves.
    static QString entryName(const QUrl& url);
    // Whether a request that this origin started may have an entry; a load that no page started has none.
    static bool mayServe(const QUrl& initiator);

signals:
    // A request was refused for the origin that started it; a window's page that was to go there stays.
    void refused(const QUrl& url);

private:
    UiPackage m_package;
};

}
