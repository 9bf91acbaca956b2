// A Qt program with a user interface, and nothing else: it takes Qt's own arguments (-platform,
// -platformpluginpath) as every such program does, less those that the system's own programs drop when they run
// as root for somebody else.

#include "shared/commandLine/QtRootArguments.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    QtRootArguments::dropForAnotherUser(argc, argv);
    QGuiApplication application(argc, argv);
    return 0;
}
