// A program of another process that drives a splash host window over the link, as the client's setup program
// or the elevation helper would: it takes the host from the text given as its first argument, sends the
// progress given as the next two (percent, text) and then closes the host.
#include "shared/splashScreen/SplashHostLink.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4)
        return 2;
    SplashScreen::parseHostWindow(arguments.at(1));
    if (SplashScreen::hostWindow() == 0)
        return 1;
    SplashScreen::sendProgress(arguments.at(2).toFloat(), arguments.at(3));
    return SplashScreen::closeHostWindow(0) != 0 ? 0 : 1;
}
