// The development platform: the platform API, file stores and event dispatcher of the Dev environment on one
// loopback port, with a catalogue of one sample game, so that a client built for it has something to show.
// It serves until it is killed.

#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "tests/common/TestPlatformServer.h"
#include "tools/devplatform/SampleGame.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the Dev environment's platform on 127.0.0.1."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("The loopback port; 0 takes a free one."));
    parser.process(application);

    bool isNumber = false;
    const uint port = parser.positionalArguments().value(0).toUInt(&isNumber);
    if (parser.positionalArguments().size() != 1 || !isNumber || port > 65535) {
        std::fprintf(stderr, "zk_devplatform: give one port number (0 to 65535)\n");
        return 2;
    }

    TestPlatformServer server;
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "zk_devplatform: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    SampleGame().serveOn(server, DevEnvironmentSwitchFile());

    // Whoever started the platform waits for this line before it sends the client.
    std::printf("ready %s\n", qPrintable(server.origin().toString(QUrl::StripTrailingSlash)));
    std::fflush(stdout);
    return application.exec();
}
