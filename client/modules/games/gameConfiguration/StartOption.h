#pragma once

#include <QDir>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One way of starting a game: which program of the installation, with which arguments and rights. The type
// "default" names the game's usual start; the page names the others in its start requests.
class StartOption
{
public:
    static const QString defaultType;

    // Reads the platform's JSON keys ("exe", "args", "hideui", ...). A key that is absent or holds a value of
    // another JSON kind keeps the field's default.
    static StartOption fromJson(const QJsonObject& object);
    // The map for the page, under keys of its own ("executable", "arguments", "hideUiOnStart", ...): the two
    // key sets are not interchangeable.
    QVariantMap toVariantMap() const;

    // Neither a type nor a program.
    bool isEmpty() const;

    // Whether the executable, taken relative to an installation folder, stays inside that folder: a relative
    // path that never climbs above its start. "\" counts as a separator as well, since the platform's paths
    // were written for Windows.
    bool isExecutableInsideInstallation() const;
    // The absolute path of the program inside the installation folder; empty when there is no executable or it
    // leaves the folder, in its text or, for a program that exists, through a symbolic link.
    QString executablePathIn(const QDir& installationDirectory) const;

    friend bool operator==(const StartOption& a, const StartOption& b);
    friend bool operator!=(const StartOption& a, const StartOption& b) { return !(a == b); }

    QString type;
    QString description;
    // Relative to the installation folder.
    QString executable;
    QString arguments;
    bool hideUiOnStart = true;
    bool disableTracking = false;
    bool requiresAdminPrivileges = false;
};

Q_DECLARE_METATYPE(StartOption)
