// Started by tst_CommandLineModule with the arguments under test: runs the command-line module on its own
// process's command line and prints, as JSON, what the module made of it.

#include "tests/client/modules/ipc/commandLine/TestGameManagerModule.h"

#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace CommandLineParameter;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));

    auto* module = new CommandLineModule(ModuleRegistry::instance().data());
    new Tests::TestGameManagerModule(ModuleRegistry::instance().data());
    QStringList emitted;
    QObject::connect(module, &ICommandLineModule::uiRequested, [&] { emitted.append(QStringLiteral("ui")); });
    QObject::connect(module, &ICommandLineModule::quitRequested, [&] { emitted.append(QStringLiteral("quit")); });
    QObject::connect(
        module, &ICommandLineModule::handleCommandLineFailed, [&] { emitted.append(QStringLiteral("failed")); });
    QObject::connect(module, &ThrowingObject::exception, [&](const QVariantMap& error) {
        emitted.append(QStringLiteral("exception:") + error.value(QStringLiteral("type")).toString());
    });

    QJsonObject report;
    module->parseCommandLine();
    const QVariant parameters = module->getParameters();
    const QStringList arguments = module->getArguments();
    module->parseCommandLine();
    report.insert(QStringLiteral("secondParseChangedNothing"),
        module->getParameters() == parameters && module->getArguments() == arguments);
    report.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    report.insert(QStringLiteral("hiddenStart"), module->hasParameter(HiddenStart));
    report.insert(QStringLiteral("uriCommand"), int(module->getUriCommand()));
    // The options after which the client only prints or quits.
    QStringList printOrQuit;
    for (const Parameter option : { Version, Help, Quit }) {
        if (module->hasParameter(option))
            printOrQuit.append(toString(option));
    }
    report.insert(QStringLiteral("printOrQuit"), QJsonArray::fromStringList(printOrQuit));

    module->handleParameters(parameters.toMap());
    report.insert(QStringLiteral("signals"), QJsonArray::fromStringList(emitted));

    emitted.clear();
    module->parseAndHandleCommandLine({ QStringLiteral("--hidden-start") });
    report.insert(QStringLiteral("handOverSignals"), QJsonArray::fromStringList(emitted));
    report.insert(QStringLiteral("hiddenStartAfterHandOver"), module->hasParameter(HiddenStart));

    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
