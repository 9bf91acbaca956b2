// The development platform: the platform API, file stores and event dispatcher of the Dev environment on one
// loopback port, with a catalogue of sample games (see DevPlatform.h for the development page's requests), so
// that a client built for it has something to show. It serves until it is stopped (SIGTERM or SIGINT end it
// cleanly, nginx included).
//
//   zk_devplatform [options] <port>
//     --content <folder>       where the build files and deltas are written (a temporary folder by default)
//     --content-port <port>    serve the files on a port of their own, by nginx where it is installed
//     --published <n>         publish each game's first n builds at the start (1 by default)
//     --content-rate <bytes>   send the files at this rate per second (by the platform itself, not nginx)
//     --game-program <file>    the first game's program in all its builds instead of its start script
//     --offer-client-version <version>
//                              offer this client version on the Final update channel, with zk_dev_setup (beside
//                              the platform) as its setup program
//
// and from its environment:
//     ZK_DEV_OFFER_CLIENT_VERSION  the client version to offer, where --offer-client-version names none
//     ZK_DEV_ADMIN_PREREQUISITE    a signed program ("<program>.sig" beside it; zk_dev_prerequisite, which
//                                  tools/dev-sign.sh signs, as a rule) that the second game needs installed with
//                                  administrator rights; unset, the games need no prerequisite
//
// It prints "content <origin> <server>", with an administrator prerequisite "prerequisite <record file>", and then
// "ready <origin>" once it serves.

#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "tools/devplatform/ClientUpdateChannel.h"
#include "tools/devplatform/DevPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Ends the event loop on SIGTERM and SIGINT, so that what the platform started (nginx) is stopped on the way out.
void quitOnTermination(QCoreApplication& application)
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopping, nullptr) != 0)
        return;
    const int descriptor = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor < 0)
        return;
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [descriptor] {
        signalfd_siginfo info;
        while (::read(descriptor, &info, sizeof info) == sizeof info) { }
        QCoreApplication::quit();
    });
}

bool portOf(const QString& text, quint16& port)
{
    bool isNumber = false;
    const uint value = text.toUInt(&isNumber);
    if (!isNumber || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    quitOnTermination(application);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the Dev environment's platform on 127.0.0.1."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("The loopback port; 0 takes a free one."));
    const QCommandLineOption content(
        QStringLiteral("content"), QStringLiteral("Where the build files are written."), QStringLiteral("folder"));
    const QCommandLineOption contentPort(QStringLiteral("content-port"),
        QStringLiteral("The port of the build files; nginx serves them where it is installed."),
        QStringLiteral("port"));
    const QCommandLineOption published(QStringLiteral("published"),
        QStringLiteral("The builds of each game published at the start."),
        QStringLiteral("count"),
        QStringLiteral("1"));
    const QCommandLineOption contentRate(QStringLiteral("content-rate"),
        QStringLiteral("The rate in bytes per second at which the platform sends build files."),
        QStringLiteral("bytes"),
        QStringLiteral("0"));
    const QCommandLineOption gameProgram(QStringLiteral("game-program"),
        QStringLiteral("The first game's program instead of its start script."),
        QStringLiteral("file"));
    const QCommandLineOption offerVersion(QStringLiteral("offer-client-version"),
        QStringLiteral("Offers this client version on the Final update channel, with zk_dev_setup as its setup "
                       "program."),
        QStringLiteral("version"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
        QStringLiteral("Offers the development page this file as its next scripted step."),
        QStringLiteral("file"));
    parser.addOptions({ content, contentPort, published, contentRate, gameProgram, offerVersion, scenario });
    parser.process(application);

    DevPlatform::Options options;
    bool valid
        = parser.positionalArguments().size() == 1 && portOf(parser.positionalArguments().constFirst(), options.port);
    if (parser.isSet(contentPort))
        valid = valid && portOf(parser.value(contentPort), options.contentPort) && options.contentPort != 0;
    bool isNumber = false;
    options.publishedBuilds = parser.value(published).toInt(&isNumber);
    valid = valid && isNumber && options.publishedBuilds > 0;
    options.contentBytesPerSecond = parser.value(contentRate).toLongLong(&isNumber);
    valid = valid && isNumber && options.contentBytesPerSecond >= 0;
    options.contentFolder = parser.value(content);
    options.scenarioFile = parser.value(scenario);
    options.adminPrerequisite = qEnvironmentVariable("ZK_DEV_ADMIN_PREREQUISITE");
    const QString offeredVersion
        = parser.isSet(offerVersion) ? parser.value(offerVersion) : qEnvironmentVariable("ZK_DEV_OFFER_CLIENT_VERSION");
    if (parser.isSet(gameProgram)) {
        QFile program(parser.value(gameProgram));
        valid = valid && program.open(QIODevice::ReadOnly);
        options.firstGameProgram = program.readAll();
    }
    if (!valid) {
        std::fprintf(stderr, "zk_devplatform: give one port number (0 to 65535) and valid options (--help)\n");
        return 2;
    }

    const DevEnvironmentSwitchFile environment;
    DevPlatform platform(environment, options);
    if (!platform.start()) {
        std::fprintf(stderr, "zk_devplatform: %s\n", qPrintable(platform.error()));
        return 1;
    }
    if (!offeredVersion.isEmpty()) {
        const ClientUpdateChannel channel(
            offeredVersion, QCoreApplication::applicationDirPath() + QStringLiteral("/zk_dev_setup"));
        if (!channel.isValid()) {
            std::fprintf(stderr, "zk_devplatform: cannot read zk_dev_setup beside the platform\n");
            return 1;
        }
        if (!channel.isSigned()) {
            std::fprintf(stderr,
                "zk_devplatform: zk_dev_setup carries no signature (tools/dev-sign.sh signs it); the launcher "
                "service refuses to start it for an ordinary user\n");
        }
        channel.serveOn(platform.server(), FinalUpdateChannelSwitchFile());
    }

    // Whoever started the platform waits for the ready line before it sends the client.
    std::printf("content %s %s\n",
        qPrintable(platform.contentOrigin().toString(QUrl::StripTrailingSlash)),
        qPrintable(platform.contentServer()));
    if (!options.adminPrerequisite.isEmpty())
        std::printf("prerequisite %s\n", qPrintable(platform.prerequisiteRecord()));
    std::printf("ready %s\n", qPrintable(platform.origin().toString(QUrl::StripTrailingSlash)));
    std::fflush(stdout);
    return application.exec();
}
