#pragma once

#include <QString>

class IGame;

// The texts that name games. A game is named by its platform game id, a UUID in text form; a game whose client
// and server locale are coupled also by its region. The two joined by "." make the game's idString, the one
// key of a game object (running instances, uninstall entries, the page's messages). Neither part contains a
// ".".

// The whole text is a UUID of five groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case), no braces.
bool isValidPlatformGameId(const QString& text);

// Branch names come from the page, the settings and the platform, and end up in folder names and request
// paths: letters, digits, ".", "_" and "-", beginning with a letter or a digit, at most maxBranchNameLength
// characters.
bool isValidBranchName(const QString& text);
constexpr int maxBranchNameLength = 64;

// first, followed by the separator and the region when joined is set.
QString joinWithRegion(const QString& first, bool joined, const QString& region, const QString& separator);
QString joinWithRegion(const QString& first, bool joined, const QString& region);

// The game's idString.
QString makeGameIdString(const IGame* game);

// The parts of an idString: everything before the last "." (the whole text when there is none), and the last
// part without any "}" (empty when there is no ".").
QString platformGameIdFromIdString(const QString& idString);
QString regionFromIdString(const QString& idString);
