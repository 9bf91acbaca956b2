#pragma once

#include "shared/promise/Promise.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

class IGame;

namespace Modules::GameInstallation {

// Finds again the games whose settings an earlier run stored: one game per platform game id and region below
// the settings group of games, got or created through IGameManagerModule, kept when the filter accepts it. One
// reader serves one reading; the installation module deletes it once the promise it returned is gone, which
// the reading's outcome does not need.
class RegistryGameReader : public QObject
{
    Q_OBJECT
public:
    using Filter = std::function<bool(const IGame* game)>;
    // Platform game id and region (empty for an entry without region), in the order the games are asked for.
    using Entries = QList<QPair<QString, QString>>;

    explicit RegistryGameReader(QObject* parent = nullptr);

    // Resolves with a QVariant holding the QSet<const IGame*> of the accepted games once every stored game was
    // dealt with; with an empty QVariant when nothing was asked for. Never rejects: a game that cannot be had is
    // left out and logged.
    QtPromise::Promise::Ptr read(Filter filter);

    // The stored entries: ids in ascending order; per id its regions in the reverse order of listing, after the
    // entry without region when the id's group holds values of its own.
    static Entries storedEntries();
};

}
