// Runs the first download of one file into a folder and stays until it is killed or done: a client that a test
// can kill in the middle of a download.
//
// partialdownloader <folder> <base URL> <file name> <size> <SHA-1>

#include "client/modules/patching/actions/CreateFileAction.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 6)
        return 2;
    PatchEntry entry;
    entry.filename = arguments.at(3);
    entry.url = QUrl(arguments.at(3));
    entry.size = arguments.at(4).toLongLong();
    entry.sha1 = arguments.at(5);
    Modules::Patching::CreateFileAction action;
    action.setBaseDirectory(QDir(arguments.at(1)));
    action.setPatchEntry(entry);
    action.setContext({ nullptr, QUrl(arguments.at(2)), nullptr });
    QObject::connect(&action, &Action::completed, &application, [] { QCoreApplication::exit(0); });
    QObject::connect(&action, &Action::failed, &application, [] { QCoreApplication::exit(1); });
    action.execute();
    return application.exec();
}
