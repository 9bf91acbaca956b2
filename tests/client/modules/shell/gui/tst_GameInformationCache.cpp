/*
 * Exercises a cache that keeps, per game id, the values last sent to the page and cuts a new
 * message down to what differs. diff() both answers with the changed keys and stores them, so its
 * result depends on the calls before it. remember() takes a full message, replaces the game's
 * entry with it and, when the message reports an error, first adds failure details and progress
 * from the old entry. Each test function builds its own cache, so no state passes between them.
 */
#include "client/modules/shell/gui/game/GameInformationCache.h"

#include <QTest>

using Gui::Game::GameInformationCache;

namespace {
QVariantMap progress(qint64 current, qint64 total, qint64 speed)
{
    return { { "current", current }, { "total", total }, { "speed", speed } };
}
const QString game = QStringLiteral("0f1e2d3c-4b5a-4678-9abc-def012345678");
}

class tst_GameInformationCache : public QObject
{
    Q_OBJECT
private slots:
    void reducesToChanges_data();
    void reducesToChanges();
    void failureSurvivesFullMessage();
    void fullMessageWithoutFailureKeepsNothing();
    void entriesAreIndependentCopies();
    void clearForgetsEveryGame();
};

void tst_GameInformationCache::reducesToChanges_data()
{
    // Messages one after another for one game, and what each leaves to send.
    QTest::addColumn<QList<QVariantMap>>("messages");
    QTest::addColumn<QList<QVariantMap>>("sent");
    const QVariantMap id { { "id", game } };
    // Starts from a copy of id because a diff with something to send carries the game's id
    // although the id did not change.
    const auto with = [&id](const QVariantMap& keys) {
        QVariantMap message = id;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            message.insert(it.key(), it.value());
        return message;
    };
    QTest::newRow("first message whole") << QList<QVariantMap> {
        with({ { "gameId", game }, { "status", "Running" } })
    } << QList<QVariantMap> { with({ { "gameId", game }, { "status", "Running" } }) };
    // The second message brings nothing new and leaves an empty map, without even the id. In the
    // third only current moves from 1 to 2, yet the whole progress map is sent, because top-level
    // keys are compared.
    QTest::newRow("repeated progress") << QList<QVariantMap> { with({ { "progress", progress(1, 10, 5) } }),
        with({ { "progress", progress(1, 10, 5) } }),
        with({ { "progress", progress(2, 10, 5) } }) }
                                       << QList<QVariantMap> { with({ { "progress", progress(1, 10, 5) } }),
                                              {},
                                              with({ { "progress", progress(2, 10, 5) } }) };
    // Progress and status are held side by side and neither erases the other. After 5 of 10 the
    // zeros differ and are sent, the second completion and second zeros match what is held, and
    // the final 5 of 10 goes out again because zeros were the last progress held.
    QTest::newRow("zero progress after a completion")
        << QList<QVariantMap> { with({ { "progress", progress(5, 10, 1) } }),
               with({ { "status", "Complete" }, { "operation", "Update" } }),
               with({ { "progress", progress(0, 0, 0) } }),
               with({ { "status", "Complete" }, { "operation", "Update" } }),
               with({ { "progress", progress(0, 0, 0) } }),
               with({ { "progress", progress(5, 10, 1) } }) }
        << QList<QVariantMap> { with({ { "progress", progress(5, 10, 1) } }),
               with({ { "status", "Complete" }, { "operation", "Update" } }),
               with({ { "progress", progress(0, 0, 0) } }),
               {},
               {},
               with({ { "progress", progress(5, 10, 1) } }) };
    QTest::newRow("only the changed keys")
        << QList<QVariantMap> { with({ { "operation", "Update" }, { "status", "Queued" }, { "message", "None" } }),
               with({ { "operation", "Update" }, { "status", "Running" }, { "message", "None" } }) }
        << QList<QVariantMap> { with({ { "operation", "Update" }, { "status", "Queued" }, { "message", "None" } }),
               with({ { "status", "Running" } }) };
    QTest::newRow("an error keeps its message")
        << QList<QVariantMap> { with({ { "status", "Error" },
                                    { "message", "NotEnoughSpace" },
                                    { "messageValues", QVariantMap { { "needed", 3 } } } }),
               with({ { "branch", "beta" } }) }
        << QList<QVariantMap> { with({ { "status", "Error" },
                                    { "message", "NotEnoughSpace" },
                                    { "messageValues", QVariantMap { { "needed", 3 } } } }),
               with({ { "branch", "beta" } }) };
}

void tst_GameInformationCache::reducesToChanges()
{
    QFETCH(QList<QVariantMap>, messages);
    QFETCH(QList<QVariantMap>, sent);
    GameInformationCache cache;
    // One cache serves the whole row, so the order of messages matters. Both lists need the same
    // length, since sent is read at each index of messages.
    for (int i = 0; i < messages.size(); ++i)
        QCOMPARE(cache.diff(messages.at(i)), sent.at(i));
}

void tst_GameInformationCache::failureSurvivesFullMessage()
{
    GameInformationCache cache;
    const QVariantMap values { { "directory", "/games/zq" } };
    cache.diff({ { "id", game }, { "status", "Error" }, { "message", "FolderNotEmpty" }, { "messageValues", values } });
    // Progress arriving after the error is merged into the entry and must leave the failure
    // details there.
    cache.diff({ { "id", game }, { "progress", progress(0, 0, 0) } });
    QVariantMap full { { "id", game }, { "gameId", game }, { "status", "Error" }, { "branch", "default" } };
    // The map passed in is changed: full lacks message, messageValues and progress before this
    // call and holds all three after it.
    cache.remember(full);
    QCOMPARE(full.value("message").toString(), QStringLiteral("FolderNotEmpty"));
    QCOMPARE(full.value("messageValues").toMap(), values);
    QCOMPARE(full.value("progress").toMap(), progress(0, 0, 0));
    // What was remembered is what the page now holds.
    QCOMPARE(cache.diff(full), QVariantMap());
}

void tst_GameInformationCache::fullMessageWithoutFailureKeepsNothing()
{
    GameInformationCache cache;
    cache.diff({ { "id", game }, { "progress", progress(3, 4, 5) } });
    QVariantMap full { { "id", game }, { "status", "Complete" } };
    // The status is Complete, so nothing of the old entry is carried over and full must come back
    // unchanged.
    cache.remember(full);
    QCOMPARE(full, QVariantMap({ { "id", game }, { "status", "Complete" } }));
    // The full message replaced the entry: the progress is sent again.
    QCOMPARE(cache.diff({ { "id", game }, { "progress", progress(3, 4, 5) } }),
        QVariantMap({ { "id", game }, { "progress", progress(3, 4, 5) } }));
}

void tst_GameInformationCache::entriesAreIndependentCopies()
{
    GameInformationCache cache;
    QVariantMap full { { "id", game }, { "branch", "default" } };
    cache.remember(full);
    // A change to the caller's map after the call must not show in the entry, so the cache has to
    // hold its own value.
    full.insert("branch", "beta");
    QCOMPARE(cache.lookup(game).value("branch").toString(), QStringLiteral("default"));
}

void tst_GameInformationCache::clearForgetsEveryGame()
{
    GameInformationCache cache;
    const QVariantMap message { { "id", game }, { "status", "Running" } };
    QCOMPARE(cache.diff(message), message);
    QCOMPARE(cache.diff(message), QVariantMap());
    cache.clear();
    QCOMPARE(cache.diff(message), message);
}

QTEST_GUILESS_MAIN(tst_GameInformationCache)
#include "tst_GameInformationCache.moc"
