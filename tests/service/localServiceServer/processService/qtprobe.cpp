// A Qt program with a user interface, and nothing else: it takes Qt's own arguments (-platform,
// -platformpluginpath) as every such program does.

#include <QGuiApplication>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    return 0;
}
