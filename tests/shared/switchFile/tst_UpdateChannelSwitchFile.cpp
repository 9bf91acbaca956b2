// The update channels as built with the test values of CMakeLists.txt.

#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"

#include <QTest>

#include <functional>
#include <memory>

namespace {

using Channel = std::shared_ptr<const UpdateChannelSwitchFile>;

// The order matters: the index column of channels_data() picks from this list by position. The
// entries are functions, so the objects are created inside the tests and not during static
// initialization.
const QList<std::function<Channel()>> allChannels = {
    [] { return std::make_shared<TeamUpdateChannelSwitchFile>(); },
    [] { return std::make_shared<Team1UpdateChannelSwitchFile>(); },
    [] { return std::make_shared<Team2UpdateChannelSwitchFile>(); },
    [] { return std::make_shared<ExperimentalUpdateChannelSwitchFile>(); },
    [] { return std::make_shared<DailyBuildUpdateChannelSwitchFile>(); },
    [] { return std::make_shared<Qa1UpdateChannelSwitchFile>(); },
    [] { return std::make_shared<Qa2UpdateChannelSwitchFile>(); },
    [] { return std::make_shared<BetaUpdateChannelSwitchFile>(); },
    [] { return std::make_shared<FinalUpdateChannelSwitchFile>(); },
};

}

class tst_UpdateChannelSwitchFile : public QObject
{
    Q_OBJECT

private slots:
    void channels_data();
    void channels();
    void digestsSelectOneChannelEach();
};

// index picks the creating function, while channel is the expected number of the enum value. They
// are equal in every row, so the table also pins the numeric order of the enum.
void tst_UpdateChannelSwitchFile::channels_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("updateBase");
    QTest::addColumn<bool>("selectable");
    // Every base ends with a slash. Resolving a file name replaces what follows the last slash, so
    // without it "team-qx3" would be lost and the file looked up one level higher.
    QTest::newRow("Team") << 0 << "Team" << 0 << "https://update-integration.test/team-qx3/" << true;
    QTest::newRow("Team1") << 1 << "Team1" << 1 << "https://update-integration.test/team1-qx3/" << true;
    QTest::newRow("Team2") << 2 << "Team2" << 2 << "https://update-integration.test/team2-qx3/" << true;
    QTest::newRow("Experimental") << 3 << "Experimental" << 3 << "https://update-integration.test/experimental-qx3/"
                                  << true;
    QTest::newRow("DailyBuild") << 4 << "DailyBuild" << 4 << "https://update-integration.test/dailybuild-qx3/" << true;
    QTest::newRow("QA1") << 5 << "QA1" << 5 << "https://download.test/rux/qa1-qx3/" << true;
    QTest::newRow("QA2") << 6 << "QA2" << 6 << "https://download.test/rux/qa2-qx3/" << true;
    QTest::newRow("Beta") << 7 << "Beta" << 7 << "https://download.test/rux/beta-qx3/" << true;
    // Final is the channel that remains when no file selects another one, so it has no digest to
    // compare with.
    QTest::newRow("Final") << 8 << "Final" << 8 << "https://download.test/rux/final-qx3/" << false;
}

void tst_UpdateChannelSwitchFile::channels()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, channel);
    QFETCH(QString, updateBase);
    QFETCH(bool, selectable);
    const Channel subject = allChannels.at(index)();
    QCOMPARE(subject->getName(), name);
    QCOMPARE(int(subject->getChannel()), channel);
    QCOMPARE(subject->getUpdateBaseUrl().toString(), updateBase);
    // The self-update resolves its file names inside the base.
    QCOMPARE(subject->getUpdateBaseUrl().resolved(QUrl(QStringLiteral("clientversioninfo.json"))).toString(),
        updateBase + QStringLiteral("clientversioninfo.json"));
    // The same address for every channel, unlike the update base.
    QCOMPARE(subject->getCrashReportUrl().toString(), QStringLiteral("https://crash.test/submit"));
    // A selectable channel has to have a digest and the other one must have none.
    QCOMPARE(subject->getExpectedHash().isEmpty(), !selectable);
}

// Collects the digests in a set, where equal ones fall together. Nine channels less Final leave 8;
// if two channels shared a digest, the size would be 7 and one of them could never be told from
// the other.
void tst_UpdateChannelSwitchFile::digestsSelectOneChannelEach()
{
    QSet<QByteArray> digests;
    for (const auto& create : allChannels) {
        const QByteArray digest = create()->getExpectedHash();
        // Final's empty digest would otherwise count as a ninth entry.
        if (!digest.isEmpty())
            digests.insert(digest);
    }
    QCOMPARE(digests.size(), 8);
}

QTEST_GUILESS_MAIN(tst_UpdateChannelSwitchFile)
#include "tst_UpdateChannelSwitchFile.moc"
