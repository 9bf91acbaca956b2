// The development platform: the platform API, file stores and event dispatcher of the Dev environment on one
// loopback port, with a catalogue of one sample game, so that a client built for it has something to show.
// It serves until it is killed.

#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "tests/common/TestPlatformServer.h"
#include "tools/devplatform/ClientUpdateChannel.h"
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
    const QCommandLineOption offerVersion(QStringLiteral("offer-client-version"),
        QStringLiteral("Offers this client version on the Final update channel, with zk_dev_setup as its setup "
                       "program."),
        QStringLiteral("version"));
    parser.addOption(offerVersion);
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
    if (parser.isSet(offerVersion)) {
        const ClientUpdateChannel channel(
            parser.value(offerVersion), QCoreApplication::applicationDirPath() + QStringLiteral("/zk_dev_setup"));
        if (!channel.isValid()) {
            std::fprintf(stderr, "zk_devplatform: cannot read zk_dev_setup beside the platform\n");
            return 1;
        }
        channel.serveOn(server, FinalUpdateChannelSwitchFile());
    }

    // Whoever started the platform waits for this line before it sends the client.
    std::printf("ready %s\n", qPrintable(server.origin().toString(QUrl::StripTrailingSlash)));
    std::fflush(stdout);
    return application.exec();
}
