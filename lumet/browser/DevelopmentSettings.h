#pragma once

#include <QString>

namespace lumet {

// The developer's overrides, from the file "development.ini" (section GENERAL). Only a development build reads
// them, and only from the program's own folder or from an owner-only file in the user's configuration folder;
// never from the current working folder, which whoever starts the program chooses.
struct DevelopmentSettings
{
    QString url;
    QString layout;
    bool enableDevTools = false;
    bool enableCommandlineArgs = false;
    int remoteDebugPort = 0;
    QString uiPackagePath;
    QString uiPackagePassword;

    // Where the overrides may lie, in the order they are looked for.
    struct Locations
    {
        QString programFolder;
        QString configFolder;
    };

    static inline const QString fileName = QStringLiteral("development.ini");

    // Whether this program was built for development (the overrides count) or for release (they never do).
    static bool developmentBuild();
    // The locations of this process: the program's folder and the client's folder in the user's configuration.
    static Locations locations();

    // The overrides of this process: none in a release build; else the first file of the locations that may be
    // trusted, or none.
    static DevelopmentSettings load(bool developmentBuild, const Locations& locations);
    static DevelopmentSettings load();

    // Reads the file; a missing file or key leaves the field at its default. Flags are true exactly for "true";
    // the port is read as a decimal integer (leading blanks and a sign allowed, reading stops at the first
    // character that is no digit) and stays 0 when there are no digits or the number exceeds the int range.
    static DevelopmentSettings read(const QString& path);

    // The value of the key in the section, as the Windows profile functions read it: names without regard to
    // letter case, blanks around the value and one pair of enclosing quotes removed, cut to 1023 characters;
    // empty when the file, the section or the key is missing.
    static QString readIniString(const QString& path, const QString& section, const QString& key);

    // Whether a file in the configuration folder may be trusted: a regular file (no link) owned by this user that
    // nobody else may read or write.
    static bool isOwnerOnlyFile(const QString& path);
};

}
