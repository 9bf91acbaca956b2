#include "shared/commandLine/CommandLineParameter.h"

#include "shared/logging/Logging.h"

namespace CommandLineParameter {

namespace {

// Indexed by Parameter; the order is the enumeration's.
const char* const parameterNames[] = {
    "version",
    "help",
    "skip-update",
    "quit",
    "hidden-start",
    "environment",
    "update-channel",
    "uri",
    "ignore-setup-mutex",
};
constexpr int parameterCount = int(sizeof(parameterNames) / sizeof(parameterNames[0]));

// Indexed by UriCommand::Command.
const char* const commandWords[] = {
    "start",
    "play",
    "show-page",
    "game-login",
    "download",
    "install",
    "view",
    "uninstall",
    "quit",
    "auth",
};
constexpr int commandCount = int(sizeof(commandWords) / sizeof(commandWords[0]));

const QString environmentDefault = QStringLiteral("environment.txt");
const QString updateChannelDefault = QStringLiteral("updateChannel.txt");

const int startClientIdentifiersMetaType
    = qRegisterMetaType<StartClientIdentifiers>("CommandLineParameter::StartClientIdentifiers");

}

QString toString(Parameter parameter)
{
    LOG_USE_LOGGER("CommandLineParameter");
    if (parameter < 0 || parameter >= parameterCount) {
        LOG_ERROR("Unknown parameter %1", int(parameter));
        return QString();
    }
    return QString::fromLatin1(parameterNames[parameter]);
}

Parameter fromString(const QString& name)
{
    for (int value = 0; value < parameterCount; ++value) {
        if (name.compare(QLatin1String(parameterNames[value]), Qt::CaseInsensitive) == 0)
            return Parameter(value);
    }
    return UnknownParameter;
}

QVariant defaultValue(Parameter parameter)
{
    switch (parameter) {
    case Environment:
        return environmentDefault;
    case UpdateChannel:
        return updateChannelDefault;
    default:
        return QVariant();
    }
}

QVariant defaultValue(const QString& name)
{
    LOG_USE_LOGGER("CommandLineParameter");
    const Parameter parameter = fromString(name);
    if (parameter == UnknownParameter) {
        LOG_ERROR("Unknown parameter %1", name);
        return QVariant();
    }
    return defaultValue(parameter);
}

namespace UriCommand {

QString toString(Command command)
{
    LOG_USE_LOGGER("CommandLineParameter");
    if (command < 0 || command >= commandCount) {
        LOG_ERROR("Unknown command %1", int(command));
        return QString();
    }
    return QString::fromLatin1(commandWords[command]);
}

Command fromString(const QString& word)
{
    for (int value = 0; value < commandCount; ++value) {
        if (word.compare(QLatin1String(commandWords[value]), Qt::CaseInsensitive) == 0)
            return Command(value);
    }
    return UnknownCommand;
}

}

bool StartClientIdentifiers::operator==(const StartClientIdentifiers& other) const
{
    return game == other.game && client == other.client && download == other.download
        && productName == other.productName;
}

}

#include "moc_CommandLineParameter.cpp"
