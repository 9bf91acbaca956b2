// The least a Qt program with a window system and a local server does before its event loop: what the client's
// start is measured against. Prints "ready" from its event loop.
//
//   bench_ClientStart_bare <server path>

#include <QApplication>
#include <QLocalServer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    QLocalServer server;
    QLocalServer::removeServer(QString::fromLocal8Bit(argv[1]));
    if (!server.listen(QString::fromLocal8Bit(argv[1])))
        return 1;
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return application.exec();
}
