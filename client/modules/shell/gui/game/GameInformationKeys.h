/*
 * Defines the map keys once, so that the code that builds messages and the code that compares them
 * use the same spelling; a key that differs in a letter would simply be a different entry.
 */
#pragma once

#include <QString>

// The keys of the page's game information messages.
namespace Gui::Game::Keys {
inline const QString id = QStringLiteral("id");
inline const QString gameId = QStringLiteral("gameId");
inline const QString region = QStringLiteral("region");
inline const QString branch = QStringLiteral("branch");
inline const QString knownBranches = QStringLiteral("knownBranches");
inline const QString operation = QStringLiteral("operation");
inline const QString status = QStringLiteral("status");
inline const QString actions = QStringLiteral("actions");
inline const QString hints = QStringLiteral("hints");
inline const QString message = QStringLiteral("message");
inline const QString messageValues = QStringLiteral("messageValues");
inline const QString progress = QStringLiteral("progress");
// This and the next two sit inside the map stored under progress, not at the top level of a
// message.
inline const QString current = QStringLiteral("current");
inline const QString total = QStringLiteral("total");
inline const QString speed = QStringLiteral("speed");
inline const QString runningAccounts = QStringLiteral("runningAccounts");
}
