// A game for the tests of game starts. It records how it was started in "launch.json" in its working folder:
// its arguments, the variables the client gives every game, its working folder and its user. Then it runs as the
// tree probe beside the test (tests/common/treeprobe.cpp) with the arguments after the first "--" as the plan
// ("exit 3", "spawn 1 [ hold child ] exit 0", ...), so that a test decides how the game's tree ends.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <unistd.h>
#include <vector>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int at = 1; at < argc; ++at)
        arguments << QString::fromLocal8Bit(argv[at]);
    {
        QCoreApplication application(argc, argv);
        const QJsonObject record {
            { "arguments", QJsonArray::fromStringList(arguments) },
            { "sessionId", qEnvironmentVariable("_RUX_SESSION_ID") },
            { "hasSessionId", qEnvironmentVariableIsSet("_RUX_SESSION_ID") },
            { "applicationId", qEnvironmentVariable("_RUX_CLIENT_APPLICATION_ID") },
            { "workingDirectory", QDir::currentPath() },
            { "userId", qint64(::getuid()) },
            { "processId", qint64(::getpid()) },
        };
        QSaveFile file(QStringLiteral("launch.json"));
        if (!file.open(QIODevice::WriteOnly))
            return 91;
        file.write(QJsonDocument(record).toJson());
        if (!file.commit())
            return 91;
    }
    const int separator = arguments.indexOf(QStringLiteral("--"));
    std::vector<char*> plan { const_cast<char*>(ZK_TREEPROBE) };
    if (separator >= 0) {
        for (int at = separator + 2; at < argc; ++at)
            plan.push_back(argv[at]);
    }
    plan.push_back(nullptr);
    ::execv(ZK_TREEPROBE, plan.data());
    return 92;
}
