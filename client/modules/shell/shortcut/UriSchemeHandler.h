#pragma once

#include <QByteArray>
#include <QString>

// Makes the client the desktop's handler of its own URI scheme, so that web sites and the games' desktop
// shortcuts reach it: an application entry in the user's data folder that takes the URI as its argument, and the
// user's default for "x-scheme-handler/<scheme>" pointing at it. Only the user's own files are written.
namespace UriSchemeHandler {

// The application entry's file name, "<client>.desktop".
QString entryFileName();
QByteArray entryContent(const QString& executable);
// The user's "mimeapps.list" with the default for the scheme set to the entry; every other line kept.
QByteArray withDefaultHandler(const QByteArray& mimeAppsList);

// Writes both files where they differ from what is there; false (with a log line) when one could not be written.
bool registerClient(const QString& executable);

}
