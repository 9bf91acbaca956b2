#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A program that the launcher service starts for the client: the client sends it, the service runs it.
struct ProcessLaunchInfo
{
    QString executablePath;
    // Handed to the program as its arguments, one each, never through a shell.
    QStringList arguments;
    // An empty path stands for the service's current folder, and a relative one is taken relative to it.
    QDir workingDirectory;
    // Added to the user's own environment, replacing variables of the same name.
    QVariantMap environmentVariables;
};
