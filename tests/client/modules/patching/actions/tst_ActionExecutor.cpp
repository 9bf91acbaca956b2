#include "client/modules/patching/actions/ActionExecutor.h"

#include "client/modules/patching/actions/Action.h"
#include "shared/exceptions/InternalError.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVector>

#include <functional>
#include <utility>

namespace {

// An action whose end the test decides: "c" completes and "f" fails (with an exception) inside execute(), "m"
// waits for the test and cannot be paused in its middle, "p" waits and can. Its calls go to the shared journal.
class ScriptedAction : public Action
{
    Q_OBJECT
public:
    ScriptedAction(QChar kind, int index, QStringList* journal, QObject* parent)
        : Action(parent)
        , m_kind(kind)
        , m_index(index)
        , m_journal(journal)
    {
    }

    void execute() override
    {
        *m_journal << QStringLiteral("execute %1").arg(m_index);
        if (m_kind == 'c')
            emit completed();
        else if (m_kind == 'f')
            fail();
    }
    void pause() override { *m_journal << QStringLiteral("pause %1").arg(m_index); }
    bool canPauseImmediately() const override { return m_kind == 'p'; }
    qint64 totalBytes() const override { return 10; }

    void fail()
    {
        guarded(
            [this] { throw Exceptions::InternalError(QStringLiteral("action %1 broke").arg(m_index), this, ZK_SITE); });
        emit failed();
    }

private:
    QChar m_kind;
    int m_index;
    QStringList* m_journal;
};

// What the actions working ahead of their turn tell the test: how many work ahead at once, at most, and how often
// each was asked to.
struct AheadJournal
{
    int working = 0;
    int mostAtOnce = 0;
    QVector<int> asked;
    QStringList executed;
};

// An action that works ahead of its turn and reports it has gone as far as it can either inside prepareAhead()
// (nothing to do ahead) or from the event loop (work on another thread); it ends from the event loop in its turn.
class AheadAction : public Action
{
    Q_OBJECT
public:
    AheadAction(bool preparedAtOnce, int index, AheadJournal* journal, QObject* parent)
        : Action(parent)
        , m_preparedAtOnce(preparedAtOnce)
        , m_index(index)
        , m_journal(journal)
    {
    }

    bool canPrepareAhead() const override { return true; }
    QString changedPath() const override { return QStringLiteral("/game/file-%1").arg(m_index); }
    void prepareAhead() override
    {
        ++m_journal->asked[m_index];
        m_working = true;
        m_journal->mostAtOnce = qMax(m_journal->mostAtOnce, ++m_journal->working);
        if (m_preparedAtOnce)
            reportPrepared();
        else
            QTimer::singleShot(0, this, [this] { reportPrepared(); });
    }
    void execute() override
    {
        stopWorking();
        m_journal->executed << QString::number(m_index);
        QTimer::singleShot(0, this, [this] { emit completed(); });
    }

private:
    void stopWorking()
    {
        if (std::exchange(m_working, false))
            --m_journal->working;
    }
    void reportPrepared()
    {
        if (!m_working)
            return;
        stopWorking();
        emit prepared();
    }

    bool m_preparedAtOnce;
    bool m_working = false;
    int m_index;
    AheadJournal* m_journal;
};

// An executor that makes its actions as the run reaches them, as the patch entry executor does.
class MakingExecutor : public ActionExecutor
{
public:
    std::function<Action*(int)> make;

    void setActionsToMake(int count, qint64 bytes) { setActions(count, bytes, {}); }

protected:
    Action* makeAction(int index) override { return make(index); }
};

}

class tst_ActionExecutor : public QObject
{
    Q_OBJECT

private slots:
    void signalOrder_data();
    void signalOrder();
    void touchSameThing_data();
    void touchSameThing();
    void actionsEndingInsideExecuteLetTheEventLoopRun();
    void workAheadKeepsItsBound_data();
    void workAheadKeepsItsBound();
};

void tst_ActionExecutor::signalOrder_data()
{
    QTest::addColumn<QString>("actions");
    // resume, pause; "complete" and "fail" end the waiting action; "twice" makes it report completion twice.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<int>("pauseCount");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("madeAsReached");

    // Each run with its actions given before it starts, and made as the run reaches them: the same in every way.
    const auto row = [](const char* name,
                         const QString& actions,
                         const QStringList& steps,
                         const QStringList& journal,
                         int pauseCount,
                         int state) {
        for (const bool made : { false, true }) {
            QTest::addRow("%s%s", name, made ? ", made as the run reaches them" : "")
                << actions << steps << journal << pauseCount << state << made;
        }
    };
    row("empty",
        "",
        QStringList { "resume" },
        QStringList { "resumed", "completed" },
        0,
        int(ActionExecutor::Completed));
    row("second of three fails",
        "cfc",
        QStringList { "resume" },
        QStringList { "resumed",
            "index 0",
            "execute 0",
            "finished 10",
            "index 1",
            "execute 1",
            "exception action 1 broke",
            "finished 10",
            "index 2",
            "execute 2",
            "finished 10",
            "failed 0" },
        0,
        int(ActionExecutor::Failed));
    row("pause pausable",
        "pc",
        QStringList { "resume", "pause", "resume", "complete" },
        QStringList { "resumed",
            "index 0",
            "execute 0",
            "pause 0",
            "paused",
            "resumed",
            "execute 0",
            "finished 10",
            "index 1",
            "execute 1",
            "finished 10",
            "completed" },
        1,
        int(ActionExecutor::Completed));
    row("pause not pausable",
        "mc",
        QStringList { "resume", "pause", "complete", "resume" },
        QStringList { "resumed",
            "index 0",
            "execute 0",
            "finished 10",
            "paused",
            "resumed",
            "index 1",
            "execute 1",
            "finished 10",
            "completed" },
        1,
        int(ActionExecutor::Completed));
    row("pause before resume",
        "c",
        QStringList { "pause", "resume" },
        QStringList { "paused", "resumed", "index 0", "execute 0", "finished 10", "completed" },
        1,
        int(ActionExecutor::Completed));
    row("double pause",
        "mc",
        QStringList { "resume", "pause", "pause", "complete" },
        QStringList { "resumed", "index 0", "execute 0", "finished 10", "paused" },
        2,
        int(ActionExecutor::Paused));
    row("resume while a pause is pending",
        "mc",
        QStringList { "resume", "pause", "resume", "complete" },
        QStringList {
            "resumed", "index 0", "execute 0", "finished 10", "index 1", "execute 1", "finished 10", "completed" },
        1,
        int(ActionExecutor::Completed));
    row("resume while running",
        "m",
        QStringList { "resume", "resume", "complete" },
        QStringList { "resumed", "index 0", "execute 0", "finished 10", "completed" },
        0,
        int(ActionExecutor::Completed));
    row("pause after the end",
        "c",
        QStringList { "resume", "pause", "resume" },
        QStringList { "resumed", "index 0", "execute 0", "finished 10", "completed" },
        0,
        int(ActionExecutor::Completed));
    row("failure while paused",
        "pc",
        QStringList { "resume", "pause", "fail", "resume" },
        QStringList { "resumed",
            "index 0",
            "execute 0",
            "pause 0",
            "paused",
            "exception action 0 broke",
            "finished 10",
            "resumed",
            "index 1",
            "execute 1",
            "finished 10",
            "failed 0" },
        1,
        int(ActionExecutor::Failed));
    row("an end reported twice ends one action",
        "mm",
        QStringList { "resume", "twice" },
        QStringList { "resumed", "index 0", "execute 0", "finished 10", "index 1", "execute 1" },
        0,
        int(ActionExecutor::Running));
}

void tst_ActionExecutor::signalOrder()
{
    QFETCH(QString, actions);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, journal);
    QFETCH(int, pauseCount);
    QFETCH(int, state);
    QFETCH(bool, madeAsReached);

    QStringList seen;
    MakingExecutor executor;
    QList<Action*> list;
    if (madeAsReached) {
        executor.make = [&](int index) {
            seen << QStringLiteral("made %1").arg(index);
            list << new ScriptedAction(actions.at(index), index, &seen, &executor);
            return list.constLast();
        };
        executor.setActionsToMake(actions.size(), 10 * actions.size());
    } else {
        for (int index = 0; index < actions.size(); ++index)
            list << new ScriptedAction(actions.at(index), index, &seen, &executor);
        executor.setActions(list);
    }

    connect(&executor, &ActionExecutor::resumed, [&] { seen << "resumed"; });
    connect(&executor, &ActionExecutor::paused, [&] { seen << "paused"; });
    connect(&executor, &ActionExecutor::completed, [&] { seen << "completed"; });
    connect(&executor, &ActionExecutor::failed, [&](int reason) { seen << QStringLiteral("failed %1").arg(reason); });
    connect(
        &executor, &ActionExecutor::indexChanged, [&](int index) { seen << QStringLiteral("index %1").arg(index); });
    connect(&executor, &ActionExecutor::actionFinished, [&](qlonglong bytes) {
        seen << QStringLiteral("finished %1").arg(bytes);
    });
    connect(&executor, &ThrowingObject::exception, [&](const QVariantMap& error) {
        seen << "exception " + error.value("message").toString();
    });

    int waiting = 0;
    for (const QString& step : steps) {
        if (step == "resume") {
            executor.resume();
        } else if (step == "pause") {
            executor.pause();
        } else {
            // The test ends the first action that has started and not yet ended.
            auto* action = static_cast<ScriptedAction*>(list.at(waiting++));
            if (step == "fail") {
                action->fail();
            } else {
                emit action->completed();
                if (step == "twice")
                    emit action->completed();
            }
        }
        // Queued ends start the next action, which may end at once again: run until nothing more happens.
        int before = -1;
        while (before != seen.size()) {
            before = seen.size();
            QCoreApplication::sendPostedEvents();
        }
    }
    // Each action is made right when its turn comes, not before.
    QStringList expected;
    for (const QString& entry : journal) {
        expected << entry;
        if (madeAsReached && entry.startsWith("index "))
            expected << "made " + entry.mid(6);
    }
    QCOMPARE(seen, expected);
    QCOMPARE(executor.pauseCount(), pauseCount);
    QCOMPARE(int(executor.state()), state);
    // Made for the run, an action goes once it has ended; given, it stays with the executor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int ended = journal.filter(QRegularExpression("^finished ")).size();
    QCOMPARE(executor.findChildren<ScriptedAction*>().size(), madeAsReached ? list.size() - ended : actions.size());
}

void tst_ActionExecutor::touchSameThing_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    const QString deseretCapital = QString::fromUcs4(U"\U00010400");
    const QString deseretSmall = QString::fromUcs4(U"\U00010428");
    QTest::newRow("one file") << "/game/data/a.pak"
                              << "/game/data/a.pak" << true;
    QTest::newRow("letter case") << "/game/Data/A.PAK"
                                 << "/game/data/a.pak" << true;
    QTest::newRow("other file") << "/game/data/a.pak"
                                << "/game/data/b.pak" << false;
    QTest::newRow("file in the folder") << "/game/data"
                                        << "/game/data/a.pak" << true;
    QTest::newRow("file in the folder, the other way") << "/game/DATA/a.pak"
                                                       << "/game/data" << true;
    QTest::newRow("folder spelled with its slash") << "/game/data/"
                                                   << "/game/data/a.pak" << true;
    QTest::newRow("name that only begins alike") << "/game/data"
                                                 << "/game/database.pak" << false;
    QTest::newRow("longer name of the same file") << "/game/a.pak"
                                                  << "/game/a.pak.old" << false;
    QTest::newRow("empty touches everything") << ""
                                              << "/game/a.pak" << true;
    QTest::newRow("both empty") << ""
                                << "" << true;
    QTest::newRow("accented letters") << QStringLiteral("/game/\u00c9t\u00e9.pak")
                                      << QStringLiteral("/game/\u00e9T\u00c9.pak") << true;
    QTest::newRow("sharp s is no double s") << QStringLiteral("/game/stra\u00dfe") << "/game/strasse" << false;
    QTest::newRow("capital sharp s") << QStringLiteral("/game/\u1e9e.pak") << QStringLiteral("/game/\u00df.pak")
                                     << true;
    QTest::newRow("kelvin sign") << QStringLiteral("/game/\u212a") << "/game/k" << true;
    QTest::newRow("letters beyond the first plane")
        << QStringLiteral("/game/%1/a").arg(deseretCapital) << QStringLiteral("/game/%1").arg(deseretSmall) << true;
    QTest::newRow("other letter beyond the first plane")
        << QStringLiteral("/game/%1").arg(deseretCapital)
        << QStringLiteral("/game/%1").arg(QString::fromUcs4(U"\U00010401")) << false;
    QTest::newRow("lone surrogates") << QStringLiteral("/game/") + QChar(0xdc00) + QChar(0xd801)
                                     << QStringLiteral("/game/") + QChar(0xdc00) + QChar(0xd801) << true;
    QTest::newRow("lone high surrogate against a pair")
        << QStringLiteral("/game/") + QChar(0xd801) << QStringLiteral("/game/%1").arg(deseretSmall) << false;
}

// The paths folded once answer as the plain comparison does, which folds every character of each pair.
void tst_ActionExecutor::touchSameThing()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);

    QCOMPARE(ActionExecutor::touchSameThing(first, second), same);
    QCOMPARE(ActionExecutor::touchSameThing(second, first), same);
    const ActionExecutor::ComparedPath one = ActionExecutor::comparedPath(first);
    const ActionExecutor::ComparedPath other = ActionExecutor::comparedPath(second);
    QCOMPARE(ActionExecutor::touchSameThing(one, other), same);
    QCOMPARE(ActionExecutor::touchSameThing(other, one), same);
}

void tst_ActionExecutor::actionsEndingInsideExecuteLetTheEventLoopRun()
{
    // A long run of actions that all end inside execute(): each next one starts from a loop, not deeper in the
    // stack, and the event loop still has its turns while they run.
    const int count = 20000;
    QStringList journal;
    MakingExecutor executor;
    executor.make = [&](int index) { return new ScriptedAction('c', index, &journal, &executor); };
    executor.setActionsToMake(count, 10 * count);
    int lastIndex = -1;
    int turnsDuringTheRun = 0;
    connect(&executor, &ActionExecutor::indexChanged, [&](int index) { lastIndex = index; });
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        if (lastIndex >= 0 && lastIndex < count - 1)
            ++turnsDuringTheRun;
    });
    ticker.start(0);
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    executor.resume();
    QVERIFY(completed.wait(60000));
    QCOMPARE(journal.size(), count);
    QCOMPARE(lastIndex, count - 1);
    QVERIFY2(turnsDuringTheRun > 0, "the event loop had no turn while the actions ran");
}

void tst_ActionExecutor::workAheadKeepsItsBound_data()
{
    QTest::addColumn<QString>("kinds");

    // "n": nothing to do ahead, prepared inside prepareAhead(); "w": prepared from the event loop.
    QTest::newRow("prepared at once") << QStringLiteral("n");
    QTest::newRow("prepared later") << QStringLiteral("w");
    QTest::newRow("both, taking turns") << QStringLiteral("nw");
    QTest::newRow("a few at once among many later") << QStringLiteral("wwwnnw");
}

void tst_ActionExecutor::workAheadKeepsItsBound()
{
    QFETCH(QString, kinds);

    // However the actions report that they are prepared, at most the parallel actions but the current one work
    // ahead at once, none is asked twice, and the run goes through every action in order.
    const int count = 500;
    const int parallel = 4;
    AheadJournal journal;
    journal.asked = QVector<int>(count, 0);
    MakingExecutor executor;
    executor.make = [&](int index) {
        return new AheadAction(kinds.at(index % kinds.size()) == QLatin1Char('n'), index, &journal, &executor);
    };
    executor.setActionsToMake(count, 10 * count);
    executor.setParallelActions(parallel);
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    executor.resume();
    QVERIFY(completed.wait(60000));
    QCOMPARE(journal.executed.size(), count);
    for (int index = 0; index < count; ++index)
        QCOMPARE(journal.executed.at(index), QString::number(index));
    QVERIFY2(journal.mostAtOnce <= parallel - 1, qPrintable(QString::number(journal.mostAtOnce)));
    int askedAhead = 0;
    for (int index = 0; index < count; ++index) {
        QVERIFY2(journal.asked.at(index) <= 1, qPrintable(QString::number(index)));
        askedAhead += journal.asked.at(index);
    }
    // Work ahead begins once the first action has ended; from then on it keeps up with the run.
    QVERIFY2(askedAhead > count / 2, qPrintable(QString::number(askedAhead)));
}

QTEST_GUILESS_MAIN(tst_ActionExecutor)

#include "tst_ActionExecutor.moc"
