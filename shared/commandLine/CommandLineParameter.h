#pragma once

// The client's command-line vocabulary: the options it takes, the commands a client URI can name, and the
// record that carries the identifiers of a "show-page" URI.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

namespace CommandLineParameter {
Q_NAMESPACE

// The options, by the value under which the rest of the client asks for them.
enum Parameter : int {
    UnknownParameter = -1,
    Version = 0,
    Help = 1,
    SkipUpdate = 2,
    Quit = 3,
    HiddenStart = 4,
    Environment = 5,
    UpdateChannel = 6,
    Uri = 7,
    IgnoreSetupMutex = 8,
};
Q_ENUM_NS(Parameter)

// The option's name on the command line; empty (and logged) for a value outside the vocabulary.
QString toString(Parameter parameter);
// The option named so, ignoring letter case; UnknownParameter when none is.
Parameter fromString(const QString& name);
// The value an option has when it is not given: the switch-file names for "environment" and
// "update-channel", an invalid QVariant for the others.
QVariant defaultValue(Parameter parameter);
QVariant defaultValue(const QString& name);

namespace UriCommand {
Q_NAMESPACE

// The commands of a client URI (its host part).
enum Command : int {
    UnknownCommand = -1,
    Start = 0,
    Play = 1,
    ShowPage = 2,
    GameLogin = 3,
    Download = 4,
    Install = 5,
    View = 6,
    Uninstall = 7,
    Quit = 8,
    Auth = 9,
};
Q_ENUM_NS(Command)

// The command's word; empty (and logged) for a value outside the vocabulary.
QString toString(Command command);
// The command named so, ignoring letter case; UnknownCommand when none is.
Command fromString(const QString& word);

}

// What a "show-page" URI names: the values of its items "game", "client", "download" and "productName",
// each empty when the item is absent.
struct StartClientIdentifiers
{
    QString game;
    QString client;
    QString download;
    QString productName;

    bool operator==(const StartClientIdentifiers& other) const;
    bool operator!=(const StartClientIdentifiers& other) const { return !(*this == other); }
};

}

Q_DECLARE_METATYPE(CommandLineParameter::StartClientIdentifiers)
