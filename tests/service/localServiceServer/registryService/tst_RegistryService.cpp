/*
 * Runs the registry service's server inside the test process and drives it with JSON-RPC requests
 * from separate peer programs, started as root or as one of two test users. A typical case seeds
 * keys directly through RegistryStore, sends its calls in one peer run and reads the store again,
 * so that the answers are held against what was really kept. Two small cases check the splitting
 * of keys and the conversion of content without a peer. The server is new for each row, but the
 * registry lasts longer than a row, so cleanup() has to delete what rows leave behind. Cases that
 * compare the machine's keys before and after a call must let settleService() run before the first
 * snapshot.
 */
#include "service/localServiceServer/registryService/RegistryService.h"

#include "service/localServiceServer/LocalServiceServer.h"
#include "service/localServiceServer/registryService/UserRegistryWorker.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/platform/MachineRegistry.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserFileAccess.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/StringHelpers.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The user's side lies in an organisation of the test's own, so that nothing of the test user's real settings
// is touched; the machine's side lies below the client's application key, which the service changes. The test
// user's home is one for the whole machine, and other runs of this test (of other build folders) may work in it
// at the same time: each run keeps to an organisation of its own there, or one run's cleanup deletes what
// another has just written.
const QString userOrganization = QStringLiteral("ZkRegistryServiceTest%1").arg(QCoreApplication::applicationPid());
// Relies on userOrganization being defined above it, since constants of one source file are
// initialised in order. With process id 4711 the key is
// HKEY_CURRENT_USER\SOFTWARE\ZkRegistryServiceTest4711\App, and for the test user its values lie
// in App.ini in a folder named after the organisation.
const QString userBase = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\%1\\App").arg(userOrganization);
// The machine-wide keys have no process id in them, unlike the user's side. The keys below that
// hold records, seeds and write-once values are all built from this one, so a change here moves
// them together.
const QString clientKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName;
// A record of the client's machine-wide settings (as a game's settings are), which belongs to the user who made it.
const QString machineBase = clientKey + QStringLiteral("\\Metadata\\RegistryServiceTest\\Record");
// Root's record, which every user may read.
const QString machineSeed = clientKey + QStringLiteral("\\Metadata\\RegistryServiceTest\\Seed");
// A key of the client's outside its records, where values are written once (as the installation id is).
const QString onceKey = clientKey + QStringLiteral("\\RegistryServiceTest");
// Below the publisher's key, but no key of the client's settings.
const QString otherProduct = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\ZkOtherProduct");
// Lies below the publisher's key, yet the service must refuse to write or copy into it, for root
// as well. It is not seeded by a case, so its mere existence after a call shows that a refusal
// failed.
const QString serviceRecord = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\Services\\ZkTestService");
// Target of the calls that try to leave the keys the service may change. It must not exist when
// such a call has been answered; cleanup() deletes it in case one got through.
const QString otherVendor = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ZkOtherVendor");
// A name in braces is what the service takes for a game's entry: the rows of refused keys include
// one without braces and one with text after the closing brace. Cases seed this entry with an
// owner of their choice.
const QString uninstallEntry
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ZkTestGame}");
// Left unseeded by the cases, so that when a call makes it, its owner shows whom the service gave
// a new record to.
const QString otherEntry
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ZkOtherGame}");

// Builds one call as compact JSON; QJsonObject sorts its members, so request(1,
// "doesRegistryKeyExist", { "K" }) gives
// {"id":1,"jsonrpc":"2.0","method":"RegistryService.doesRegistryKeyExist","params":["K"]}. Callers
// append several of these with nothing between them and number the ids from 1.
QString request(int id, const QString& method, const QJsonArray& params)
{
    return QString::fromUtf8(QJsonDocument(
        QJsonObject {
            { "jsonrpc", "2.0" }, { "id", id }, { "method", "RegistryService." + method }, { "params", params } })
                                 .toJson(QJsonDocument::Compact));
}

}

using TestServiceProgram::PeerRun;

// Qt Test runs the private slots in the order of their declaration and calls a slot once for each
// row of its _data slot, with init() before and cleanup() after each row. A failed check returns
// only from the function it stands in, so one inside a helper such as checkFailedThenServed()
// marks the row as failed while the calling slot goes on.
class tst_RegistryService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void splitsKeyTexts_data();
    void splitsKeyTexts();
    void turnsContentIntoText_data();
    void turnsContentIntoText();
    void worksOnBothScopes_data();
    void worksOnBothScopes();
    void refusesKeysItMayNotChange_data();
    void refusesKeysItMayNotChange();
    void followsNoLinkInTheUsersFolder();
    void keepsRecordsToTheirOwners_data();
    void keepsRecordsToTheirOwners();
    void boundsWhatItKeeps_data();
    void boundsWhatItKeeps();
    void copiesBetweenTheUsersKeysAndTheMachines_data();
    void copiesBetweenTheUsersKeysAndTheMachines();
    void keepsTheSharedKeysRoots();
    void boundsEachUsersChanges();
    void survivesHostileUserFiles_data();
    void survivesHostileUserFiles();
    void survivesFailingWorkers_data();
    void survivesFailingWorkers();
    void keepsOneWorkerPerUserWhileConnected();
    void answersAnErrorForAWriteNotMade_data();
    void answersAnErrorForAWriteNotMade();

private:
    // The test user's call of the method on the key (none when the key is empty), answered with the error text
    // (or, when that is empty, with false), then the same user's calls on another file and root's call: each is
    // answered, and the later ones as if nothing had happened.
    void checkFailedThenServed(const QString& failingMethod, const QString& failingKey, const QString& error);
    // Runs the peer as root ("root"), the test user ("first") or the second test user ("second").
    PeerRun runPeerAs(const QString& caller, const QList<QPair<QString, QJsonArray>>& calls);
    // The machine's keys that the cases change: their owners and values.
    QMap<QString, QVariant> machineSnapshot() const;
    // Has the service answer a request of root's, so that what it does at its first requests is done.
    void settleService();
    // The texts "%home" (the test user's home), "%games" (the machine's game folder) and "%opt" (the machine's
    // "opt") in the parameters, put in place.
    QJsonArray placed(const QJsonArray& params) const;
    PeerRun runPeer(const QString& text, int replies, bool asTestUser);
    // The test user's store, as the service sees it.
    RegistryStore testUserStore() const;
    QString testUserConfig() const;

    // Signs the two peer programs in initTestCase(). The paths below lie in the temporary folder
    // too, in subfolders of their own, and are fixed when the test object is made.
    const TestSigning m_signing { QDir::tempPath() };
    // The program behind runPeer() and runPeerAs(): it gets its whole text of calls at the start
    // and is done after the expected number of replies.
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peer/servicePeer"));
    // The program the service starts to work on a user's own keys. It is placed but not signed,
    // unlike the two peers.
    const QString m_worker = QDir::temp().filePath(QStringLiteral("worker/zkservice"));
    // Used where one connection has to stay open over several calls and close at a moment the test
    // chooses, which m_peer does not offer.
    const QString m_scriptPeer = QDir::temp().filePath(QStringLiteral("peer/scriptPeer"));
    // Made by init() and destroyed by cleanup(), so it is null between rows. Peers find it through
    // serverName(), and a case that replaces it has to start the new one before it runs a peer.
    std::unique_ptr<ZKService::LocalServiceServer> m_server;
    // Stays invalid when the test cannot run programs as that user. Cases that need the user check
    // isValid() and skip, while rows that need only root still run.
    UserAccount m_testUser;
};

// Prepares the programs, the temporary folder and the test user's home once for all cases. A
// failed check here, or the skip, keeps Qt Test from running the cases at all. Programs are placed
// first and signed where they lie, because it is the placed copy that connects to the service.
void tst_RegistryService::initTestCase()
{
    // The effective user id counts here, since it decides what the process may do. Without root
    // the server could not listen, and none of the cases would have anything to talk to.
    if (::geteuid() != 0)
        QSKIP("The service's server listens in root's folder");
    // Comes before the signing below, which signs in the name of the publisher made here.
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), m_scriptPeer));
    QVERIFY(m_signing.signAsPublisher(m_scriptPeer));
    // The service's workers run the service program as the caller, who must reach it.
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_worker));
    // The setting belongs to the class and not to one server, so it holds for the server of each
    // later row. survivesFailingWorkers() changes it for a single call and puts this path back.
    ZKService::UserRegistryWorker::setProgram(m_worker);
    // The service's temporary folder is one that every user may write, as /tmp is: work done with a user's
    // rights reads and writes through temporary files.
    QVERIFY(::chmod(QFile::encodeName(QDir::tempPath()).constData(), 01777) == 0);

    // The prefix of commands that runs a program as the test user is empty when that is not
    // possible; m_testUser then keeps its invalid default.
    if (!TestServiceProgram::asUser().isEmpty()) {
        m_testUser = UserAccount::fromUserId(uint(TestServiceProgram::testUserId()));
        QVERIFY(m_testUser.isValid());
        // The test user is made without a home; the user's registry lives in one. It stays when the test ends,
        // since another run may still be working in it.
        const QString home = m_testUser.homeDirectory();
        // A home that already exists is left alone, with its owner and mode, as another run may be
        // using it. Only a folder made here is handed to the user.
        if (!QFileInfo::exists(home)) {
            // Makes missing parent folders as well. Those stay root's, since the chown() below
            // names the home alone.
            QVERIFY(QDir().mkpath(home));
            QVERIFY(::chown(QFile::encodeName(home).constData(), m_testUser.userId(), m_testUser.groupId()) == 0);
            // With mode 0700 the second test user cannot enter this home, which fits a home that
            // belongs to one user.
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        }
    }
}

// A new server for each row means that what the service holds in memory about its callers, such as
// a used-up budget of changes, does not carry over from one row to the next.
void tst_RegistryService::init()
{
    m_server = std::make_unique<ZKService::LocalServiceServer>();
    QVERIFY(m_server->start());
}

// Runs after a row whether it passed, failed or was skipped, so a case needs no cleaning of its
// own for the keys named here. Results are not checked, because most rows make only a few of these
// keys.
void tst_RegistryService::cleanup()
{
    // The server goes first, so that nothing of the service can still write a key while the keys
    // are being deleted.
    m_server.reset();
    // Also what a call that should have been refused would have made.
    const RegistryStore store;
    // This store is the one of the process itself, so the HKEY_CURRENT_USER keys in the list are
    // root's. The test user's keys are removed further down by deleting their folder. A new case
    // that writes a key outside these trees has to add it here, or later rows and runs will find
    // it.
    for (const QString& key : { clientKey + QStringLiteral("\\Metadata\\RegistryServiceTest"),
             onceKey,
             uninstallEntry,
             otherEntry,
             userBase,
             otherVendor,
             otherProduct,
             serviceRecord,
             QStringLiteral(
                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZkOtherProgram"),
             QStringLiteral(
                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ZkTestClient}_is1"),
             QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\ZkOtherVendor"),
             QStringLiteral("HKEY_CLASSES_ROOT\\zkfile") })
        store.deleteKey(key);
    // Takes away the whole folder of this run's organisation, including a link, a pipe or a folder
    // that a case put in place of the settings file. QDir removes a link itself and leaves its
    // target alone. Other runs keep their folders, as the name holds the process id.
    if (m_testUser.isValid())
        QDir(QDir(testUserConfig()).filePath(userOrganization)).removeRecursively();
}

// Starts from the home in the account and not from this process's environment, which describes
// root.
QString tst_RegistryService::testUserConfig() const
{
    return QDir(m_testUser.homeDirectory()).filePath(QStringLiteral(".config"));
}

// Gives a view of the user's files but not the user's rights: its calls run with the rights of the
// process. That is enough for reading, while cases that write through it wrap the writing in
// UserFileAccess::run(), so that the files become the user's and not root's.
RegistryStore tst_RegistryService::testUserStore() const
{
    return RegistryStore(testUserConfig());
}

// Runs the peer once with all calls in one text and collects the given number of replies. An empty
// prefix list leaves the peer running as root; otherwise the prefix switches to the test user.
PeerRun tst_RegistryService::runPeer(const QString& text, int replies, bool asTestUser)
{
    return TestServiceProgram::runPeer(
        m_peer, m_server->serverName(), text, replies, asTestUser ? TestServiceProgram::asUser() : QStringList());
}

// The parts are root, subKey, valueName and fullPath, in this order. In each row fullPath is
// subKey, a backslash and valueName, even where one of the two is empty.
void tst_RegistryService::splitsKeyTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("value") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B"
                           << QStringList { "HKEY_LOCAL_MACHINE", "SOFTWARE\\A", "B", "SOFTWARE\\A\\B" };
    QTest::newRow("forward slashes") << "HKEY_LOCAL_MACHINE/SOFTWARE/A/B"
                                     << QStringList { "HKEY_LOCAL_MACHINE", "SOFTWARE\\A", "B", "SOFTWARE\\A\\B" };
    // What follows the last separator is the value name, so a trailing separator means the empty
    // name, which is the key's default value. Without it, A would be taken for a value in
    // SOFTWARE.
    QTest::newRow("default value") << "HKEY_CURRENT_USER\\SOFTWARE\\A\\"
                                   << QStringList { "HKEY_CURRENT_USER", "SOFTWARE\\A", "", "SOFTWARE\\A\\" };
    // With nothing after the root both sides are empty, which leaves the lone backslash between
    // them as fullPath.
    QTest::newRow("root alone") << "HKEY_CURRENT_USER" << QStringList { "HKEY_CURRENT_USER", "", "", "\\" };
    // Splitting keeps the empty component instead of merging the two backslashes. Refusing such a
    // key is left to the service's calls, as the row "empty component" of
    // refusesKeysItMayNotChange() shows.
    QTest::newRow("empty component") << "HKEY_CURRENT_USER\\\\A" << QStringList { "HKEY_CURRENT_USER", "", "A", "\\A" };
}

void tst_RegistryService::splitsKeyTexts()
{
    QFETCH(QString, key);
    QFETCH(QStringList, parts);
    const ZKService::RegistryKeyParts split = ZKService::splitRegistryKey(key);
    // The extra parentheses are needed: without them the preprocessor would take the commas inside
    // the braces for further arguments of the macro.
    QCOMPARE((QStringList { split.root, split.subKey, split.valueName, split.fullPath }), parts);
}

// The outer brackets are the list of parameters and its first element is the content, so "[5]"
// stands for the content 5 and "[[...]]" for a list.
void tst_RegistryService::turnsContentIntoText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << "[\"Zerkan\"]"
                            << "Zerkan";
    // A list becomes one text with a line feed between the items and none after the last.
    QTest::newRow("array") << "[[\"a\", \"b\", \"c\"]]"
                           << "a\nb\nc";
    QTest::newRow("whole number") << "[5]"
                                  << "5";
    QTest::newRow("fraction") << "[0.5]"
                              << "0.5";
    // Fractions keep fifteen significant digits: 3.14159265358979323 loses its last three digits
    // and ends as 3.14159265358979.
    QTest::newRow("fifteen digits") << "[3.14159265358979323]"
                                    << "3.14159265358979";
    QTest::newRow("true") << "[true]"
                          << "true";
    QTest::newRow("false") << "[false]"
                           << "false";
    QTest::newRow("null") << "[null]"
                          << "";
    // The conversion itself gives an empty text for an object. In a call an object is either bytes
    // in base64 or refused, so this empty text does not end up as a value.
    QTest::newRow("object") << "[{\"a\": 1}]"
                            << "";
}

void tst_RegistryService::turnsContentIntoText()
{
    QFETCH(QString, json);
    QFETCH(QString, text);
    // The value as the service's parameter takes it from the request.
    const QVariant content = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toVariant();
    QCOMPARE(ZKService::RegistryService::contentText(content), text);
}

// Crosses who calls with whose keys are meant. The rows of another user matter most: own keys lie
// in that user's home, while the machine's keys lie in a registry shared with everyone.
void tst_RegistryService::worksOnBothScopes_data()
{
    QTest::addColumn<bool>("asTestUser");
    QTest::addColumn<QString>("base");
    QTest::newRow("root, user's keys") << false << userBase;
    QTest::newRow("root, machine's keys") << false << machineBase;
    QTest::newRow("another user, own keys") << true << userBase;
    QTest::newRow("another user, machine's keys") << true << machineBase;
}

// Sends one sequence of thirteen calls that build on each other, then compares first the answers
// and after that the store. Because of this order, moving or adding a call changes both the
// expected results and the final state.
void tst_RegistryService::worksOnBothScopes()
{
    QFETCH(bool, asTestUser);
    QFETCH(QString, base);
    if (asTestUser && !m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // Tells the two scopes apart by comparing the texts, which works because the rows pass either
    // userBase or machineBase unchanged.
    const bool usersKeys = base == userBase;
    // HKEY_CURRENT_USER means something else for each caller: for the test user the values must be
    // looked up in that user's store, while root's keys and the machine's are found through the
    // default store.
    const RegistryStore store = asTestUser && usersKeys ? testUserStore() : RegistryStore();

    // A binary and a number value to copy: the service writes text only, but copies keep every type.
    const QString typed = (usersKeys ? base : machineSeed) + QStringLiteral("\\Typed");
    // In the rows for the machine's keys the typed values lie in the seed record and not below
    // base, so that the caller's record is first made by the service itself. The results of
    // setValue() are not kept; the comparison after the seeding shows whether it worked.
    const auto seed = [&] {
        store.setValue(typed, QStringLiteral("Binary"), QByteArray("\x00\x01\xfe", 3));
        store.setValue(typed, QStringLiteral("Count"), 7);
    };
    // The user's file is written with the user's rights, or it would belong to root. In the other
    // rows seed() is called directly, and the comma expression supplies the true that QVERIFY
    // wants.
    QVERIFY(asTestUser && usersKeys ? UserFileAccess::run(m_testUser, seed) : (seed(), true));
    QCOMPARE(store.value(typed, QStringLiteral("Count")), QVariant(7));

    const QString group = base + QStringLiteral("\\Group");
    // Names the same key with forward slashes. Number is written and the group is deleted through
    // this spelling, and the checks use the other one, so both must lead to the same key.
    const QString slashed = QString(group).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The group is copied before it is deleted, and Text is deleted from the copy alone. The two
    // questions after the deletion therefore get different answers: false for the group, true for
    // the copy.
    const QList<QPair<QString, QJsonArray>> calls = {
        { "writeRegistryKey", { group + "\\Text", "hello" } },
        { "writeRegistryKey", { slashed + "/Number", 5 } },
        { "writeRegistryKey", { group + "\\Lines", QJsonArray { "a", "b", "c" } } },
        { "writeRegistryKey", { base + "\\Bytes\\Id", QJsonObject { { "base64", "AAH+/w==" } } } },
        { "writeRegistryKey", { group + "\\", true } },
        { "doesRegistryKeyExist", { group } },
        { "copyRegistryKey", { group, base + "\\Copy" } },
        { "copyRegistryKey", { typed, base + "\\TypedCopy" } },
        { "deleteRegistryValue", { base + "\\Copy\\Text" } },
        { "deleteRegistryKey", { slashed } },
        { "doesRegistryKeyExist", { group } },
        { "doesRegistryKeyExist", { base + "\\Copy" } },
        // A missing source is only logged: the answer is success and the destination an empty key.
        { "copyRegistryKey", { base + "\\Missing", base + "\\FromMissing" } },
    };
    QString text;
    // Each id is the position in the list plus one. All thirteen calls go out in a single peer
    // run.
    for (int i = 0; i < calls.size(); ++i)
        text += request(i + 1, calls.at(i).first, calls.at(i).second);
    const PeerRun run = runPeer(text, calls.size(), asTestUser);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), calls.size());
    QJsonArray results;
    for (const QJsonObject& reply : run.replies) {
        QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
        results.append(reply.value("result"));
    }
    // Calls that only act answer null, and the three existence questions answer true, false and
    // true: the group before its deletion, the group after it, and the copy.
    QCOMPARE(results,
        (QJsonArray { QJsonValue(),
            QJsonValue(),
            QJsonValue(),
            QJsonValue(),
            QJsonValue(),
            true,
            QJsonValue(),
            QJsonValue(),
            QJsonValue(),
            QJsonValue(),
            false,
            true,
            QJsonValue() }));

    // The source group is gone by now, so these checks also show that the copy has values of its
    // own and does not refer back to the source.
    const QString copy = base + QStringLiteral("\\Copy");
    QVERIFY(store.keyExists(base + QStringLiteral("\\FromMissing")));
    QVERIFY(store.valueNames(base + QStringLiteral("\\FromMissing")).isEmpty());
    QVERIFY(!store.keyExists(group));
    // Text was in the group when it was copied and was then deleted by deleteRegistryValue, which
    // must leave the other values of the key in place.
    QVERIFY(!store.contains(copy, QStringLiteral("Text")));
    QCOMPARE(store.value(copy, QStringLiteral("Number")), QVariant(QStringLiteral("5")));
    QCOMPARE(store.value(copy, QStringLiteral("Lines")), QVariant(QStringLiteral("a\nb\nc")));
    // The empty name asks for the default value, which was written with a key text ending in a
    // backslash. The content true is kept as the text "true".
    QCOMPARE(store.value(copy, QString()), QVariant(QStringLiteral("true")));
    // Bytes travel as base64 and are kept as bytes.
    QCOMPARE(store.value(base + QStringLiteral("\\Bytes"), QStringLiteral("Id")),
        QVariant(QByteArray("\x00\x01\xfe\xff", 4)));
    const QString typedCopy = base + QStringLiteral("\\TypedCopy");
    QCOMPARE(store.value(typedCopy, QStringLiteral("Binary")), QVariant(QByteArray("\x00\x01\xfe", 3)));
    // Compares with the number 7 and not with the text "7": the copy has to keep the type that the
    // seed gave the value.
    QCOMPARE(store.value(typedCopy, QStringLiteral("Count")), QVariant(7));

    if (asTestUser && usersKeys) {
        // The caller's own file, the caller's own: and nothing of it in the service's own registry.
        const QFileInfo file(store.locate(copy).fileName);
        QVERIFY(file.filePath().startsWith(testUserConfig() + QLatin1Char('/')));
        QCOMPARE(file.ownerId(), m_testUser.userId());
        QCOMPARE(QFileInfo(file.path()).ownerId(), m_testUser.userId());
        // Here the default store is root's. A key found in it would mean that the service had
        // worked on its own HKEY_CURRENT_USER instead of the caller's.
        QVERIFY(!RegistryStore().keyExists(base));
    }
}

// Lists calls with the error message each must get. The messages are fixed texts per method, so a
// caller learns which operation failed but not why; the rows with an empty message at the end are
// accepted calls, which show that the rules do not refuse too much.
void tst_RegistryService::refusesKeysItMayNotChange_data()
{
    QTest::addColumn<bool>("asTestUser");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    QTest::addColumn<QString>("message");
    // A key that must not exist afterwards; empty for an accepted call.
    QTest::addColumn<QString>("untouched");

    const QString write = QStringLiteral("Exception occurred in writing to registry. Error: 0");
    const QString deleteValue = QStringLiteral("Exception occurred in deleting value from registry. Error: 0");
    const QString deleteKey = QStringLiteral("Exception occurred in deleting key from registry. Error: 0");
    const QString copy = QStringLiteral("Exception occurred when copying registry key. Error: 0");
    const QString exists = QStringLiteral("Exception occurred in checking if registry key exists.");
    const QString other = otherVendor;
    const QString uninstall
        = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

    // Each call is tried as root too: what a key may look like and where it may lie does not
    // depend on the caller. Ownership, which does, is tested in keepsRecordsToTheirOwners().
    for (const bool asTestUser : { false, true }) {
        const char* who = asTestUser ? "another user: " : "root: ";
        // Fills the first column and returns the row, so each use below goes on with the method,
        // the parameters, the message and the untouched key.
        const auto row = [who, asTestUser](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString::fromLatin1(who) + QLatin1String(name))) << asTestUser;
        };
        row("classes root") << "writeRegistryKey" << QJsonArray { "HKEY_CLASSES_ROOT\\zkfile\\shell\\open", "x" }
                            << write << "HKEY_CLASSES_ROOT\\zkfile";
        // Only the full names of the roots are understood; the short form is refused and not
        // translated.
        row("abbreviated root") << "writeRegistryKey" << QJsonArray { "HKCU\\SOFTWARE\\ZkOtherVendor\\App\\v", "x" }
                                << write << "HKEY_CURRENT_USER\\SOFTWARE\\ZkOtherVendor";
        row("another vendor's machine key")
            << "writeRegistryKey" << QJsonArray { other + "\\App\\v", "x" } << write << other;
        row("climbing out of the publisher's key")
            << "writeRegistryKey" << QJsonArray { machineBase + "\\..\\..\\ZkOtherVendor\\App\\v", "x" } << write
            << other;
        row("empty component") << "writeRegistryKey"
                               << QJsonArray { "HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Zerkanhq\\App\\v", "x" } << write
                               << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\App";
        // The list exists anyway because the case seeds an entry in it, so no key can be named as
        // untouched. That the list was kept shows in the entry's DisplayName, which is compared at
        // the end.
        row("the list of uninstall entries")
            << "deleteRegistryKey" << QJsonArray { uninstall } << deleteKey << QString();
        row("a value of the uninstall list")
            << "deleteRegistryValue" << QJsonArray { uninstall + "\\v" } << deleteValue << QString();
        row("copy into another vendor's key")
            << "copyRegistryKey" << QJsonArray { machineBase, other + "\\App" } << copy << other;
        row("another product's key of the publisher")
            << "writeRegistryKey" << QJsonArray { otherProduct + "\\v", "x" } << write << otherProduct;
        row("an installed service's program")
            << "writeRegistryKey" << QJsonArray { serviceRecord + "\\ImagePath", "/tmp/x" } << write << serviceRecord;
        row("copy into the services' records")
            << "copyRegistryKey" << QJsonArray { machineBase, serviceRecord } << copy << serviceRecord;
        row("deleting the services' records")
            << "deleteRegistryKey" << QJsonArray { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\Services" } << deleteKey
            << QString();
        row("an uninstall entry not named after a game")
            << "writeRegistryKey" << QJsonArray { uninstall + "\\ZkOtherProgram\\UninstallString", "x" } << write
            << uninstall + "\\ZkOtherProgram";
        // Starting with a name in braces is not enough: the text after the closing brace sets this
        // entry apart from a game's.
        row("the client's own uninstall entry")
            << "writeRegistryKey" << QJsonArray { uninstall + "\\{ZkTestClient}_is1\\UninstallString", "x" } << write
            << uninstall + "\\{ZkTestClient}_is1";
        row("root alone") << "deleteRegistryKey" << QJsonArray { "HKEY_LOCAL_MACHINE" } << deleteKey << QString();
        // The question whether a key exists changes nothing, yet it is held to the allowed roots
        // as well and has to answer an error instead of false.
        row("testing a classes key") << "doesRegistryKeyExist" << QJsonArray { "HKEY_CLASSES_ROOT\\zkfile" } << exists
                                     << QString();
        row("binary content that is no base64")
            << "writeRegistryKey" << QJsonArray { machineBase + "\\Bad\\v", QJsonObject { { "base64", "A*==" } } }
            << write << machineBase + "\\Bad";
        row("an object without base64") << "writeRegistryKey"
                                        << QJsonArray { machineBase + "\\Bad\\v", QJsonObject { { "text", "x" } } }
                                        << write << machineBase + "\\Bad";
        // An object counts as bytes only when base64 is its sole member. Taking the bytes and
        // dropping the rest would lose content without telling the caller.
        row("base64 beside other members")
            << "writeRegistryKey"
            << QJsonArray { machineBase + "\\Bad\\v", QJsonObject { { "base64", "AAE=" }, { "text", "x" } } } << write
            << machineBase + "\\Bad";
        row("an object in a list") << "writeRegistryKey"
                                   << QJsonArray { machineBase + "\\Bad\\v", QJsonArray { "a", QJsonObject {} } }
                                   << write << machineBase + "\\Bad";
        // Code that takes C strings stops at a NUL, so this name could be checked as one text and
        // stored as another, "v". The service has to refuse it before that can happen.
        row("NUL in a value name") << "writeRegistryKey"
                                   << QJsonArray { machineBase + "\\Bad\\v" + QChar(0) + "hidden", "x" } << write
                                   << machineBase + "\\Bad";
        row("NUL in a key name") << "writeRegistryKey"
                                 << QJsonArray { machineBase + "\\Bad" + QChar(0) + "hidden\\v", "x" } << write
                                 << machineBase + "\\Bad" + QChar(0) + "hidden";
        // Has no key to look at, since the check reads through root's store, and for the test user
        // userBase lies elsewhere.
        row("NUL in a user's key name") << "writeRegistryKey"
                                        << QJsonArray { userBase + "\\Bad" + QChar(0) + "hidden\\v", "x" } << write
                                        << QString();
        // Cut at the NUL, the name would be DisplayName, a value that exists. The comparison with
        // "Before" at the end would then fail, because the value would be gone.
        row("NUL in a value to delete") << "deleteRegistryValue"
                                        << QJsonArray { uninstallEntry + "\\DisplayName" + QChar(0) } << deleteValue
                                        << QString();
        row("NUL in a copy's destination")
            << "copyRegistryKey" << QJsonArray { machineSeed, machineBase + "\\Bad" + QChar(0) } << copy
            << machineBase + "\\Bad" + QChar(0);
        row("a game's uninstall entry") << "writeRegistryKey" << QJsonArray { uninstallEntry + "\\DisplayName", "Game" }
                                        << QString() << QString();
        row("the client's key") << "writeRegistryKey" << QJsonArray { machineBase + "\\v", "x" } << QString()
                                << QString();
    }
}

// Sends a single call for each row and checks the exact form of the error, then that nothing was
// made or lost.
void tst_RegistryService::refusesKeysItMayNotChange()
{
    QFETCH(bool, asTestUser);
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(QString, message);
    QFETCH(QString, untouched);
    if (asTestUser && !m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // Something to copy, and a list of uninstall entries to keep: the game's entry is the caller's.
    const RegistryStore store;
    QCOMPARE(store.setValue(machineSeed + "\\Source", "v", "x"), RegistryStore::Success);
    // The entry belongs to the caller in both cases, so a refusal in this test cannot come from
    // ownership and must come from the key or the content.
    QCOMPARE(store.createOwnedKey(uninstallEntry, asTestUser ? m_testUser.userId() : 0u), RegistryStore::Success);
    QCOMPARE(store.setValue(uninstallEntry, "DisplayName", "Before"), RegistryStore::Success);

    const PeerRun run = runPeer(request(1, method, params), 1, asTestUser);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject reply = run.replies.first();
    if (message.isEmpty()) {
        QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
        // Cuts the key text at its last backslash: the part before it is the key and the part
        // after it the value name, so "...\{ZkTestGame}\DisplayName" is looked up as DisplayName
        // in the game's entry.
        QCOMPARE(store.value(params.at(0).toString().section('\\', 0, -2), params.at(0).toString().section('\\', -1)),
            QVariant(params.at(1).toString()));
        return;
    }
    QVERIFY(!reply.contains("result"));
    const QJsonObject error = reply.value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 1);
    QCOMPARE(error.value("message").toString(), message);
    // In these refusals the data is an empty object, without the reason that refusals over
    // ownership and limits carry.
    QCOMPARE(error.value("data").toObject(), QJsonObject());
    if (!untouched.isEmpty())
        QVERIFY(!store.keyExists(untouched));
    QCOMPARE(store.value(uninstallEntry, "DisplayName"), QVariant("Before"));
}

// Shows that the service writes a user's settings with no more rights than the user has. The
// linked file can be changed by root alone, so a changed byte or owner would mean that a write
// followed the link with root's rights.
void tst_RegistryService::followsNoLinkInTheUsersFolder()
{
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // A file of root's that the user may read but not change, in a folder of root's.
    const QString rootsFolder = QDir::temp().filePath(QStringLiteral("roots"));
    QVERIFY(QDir().mkpath(rootsFolder));
    // The user must be able to pass through the folder, or the link would fail for lack of access
    // and the case would prove nothing. Without write permission the user still cannot replace the
    // file in it.
    QVERIFY(::chmod(QFile::encodeName(rootsFolder).constData(), 0755) == 0);
    const QString outside = QDir(rootsFolder).filePath(QStringLiteral("outside.ini"));
    const QByteArray original = "[General]\nuntouched=1\n";
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(original), qint64(original.size()));
    }
    QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0644) == 0);
    // The user plants a link where the service writes the user's settings.
    const QString folder = QDir(testUserConfig()).filePath(userOrganization);
    const QString settingsFile = QDir(folder).filePath(QStringLiteral("App.ini"));
    bool planted = false;
    // The link is made with the user's rights, as the user could do it. The result of the work
    // itself comes out through planted, so it is checked apart from the return value of run().
    QVERIFY(UserFileAccess::run(
        m_testUser, [&] { planted = QDir().mkpath(folder) && QFile::link(outside, settingsFile); }));
    QVERIFY(planted);

    const PeerRun run = runPeer(request(1, "writeRegistryKey", { userBase + "\\Name", "planted" }), 1, true);
    QCOMPARE(run.exitCode, 0);
    // Only that an answer came is checked, not whether it is an error: the service may refuse the
    // call or replace the link, as long as the file outside stays as it was.
    QCOMPARE(run.replies.size(), 1);

    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
    QCOMPARE(QFileInfo(outside).ownerId(), 0u);
}

// Like runPeer(), but for a list of calls and for three callers. Any caller other than "first" and
// "second" runs as root, so a misspelt name in a row would quietly test root.
PeerRun tst_RegistryService::runPeerAs(const QString& caller, const QList<QPair<QString, QJsonArray>>& calls)
{
    QString text;
    for (int i = 0; i < calls.size(); ++i)
        text += request(i + 1, calls.at(i).first, calls.at(i).second);
    const QStringList prefix = caller == "first" ? TestServiceProgram::asUser()
        : caller == "second"                     ? TestServiceProgram::asSecondUser()
                                                 : QStringList();
    return TestServiceProgram::runPeer(m_peer, m_server->serverName(), text, calls.size(), prefix);
}

// Flattens two trees into one map, so that two states can be compared with a single QCOMPARE. A
// key K with a value v gives two entries: K with the owner, and K|v with the value. A changed
// owner is thus noticed just like a changed value.
QMap<QString, QVariant> tst_RegistryService::machineSnapshot() const
{
    const RegistryStore store;
    QMap<QString, QVariant> snapshot;
    // The lambda calls itself for the child keys, which needs a named type; it captures itself by
    // reference and therefore must not outlive this function.
    const std::function<void(const QString&)> take = [&](const QString& key) {
        if (!store.keyExists(key))
            return;
        // A key without a recorded owner, which means it is root's, gets the largest uint. It
        // stays distinct from a key that belongs to a user.
        snapshot.insert(key, QVariant::fromValue(store.keyOwner(key).value_or(~0u)));
        for (const QString& name : store.valueNames(key))
            snapshot.insert(key + QStringLiteral("|") + name, store.value(key, name));
        for (const QString& child : store.childKeys(key))
            take(key + QLatin1Char('\\') + child);
    };
    // Changes outside these two trees, such as in another vendor's key, do not show in a snapshot;
    // cases that care about those look at the keys directly.
    take(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft"));
    take(clientKey);
    return snapshot;
}

// At its first requests the service changes keys by itself: it makes a missing installation id and
// takes over the shared keys for root. A snapshot taken before that would differ from a later one
// even if the tested call had changed nothing. The question asked here changes nothing itself.
void tst_RegistryService::settleService()
{
    const PeerRun run = runPeer(request(1, "doesRegistryKeyExist", { clientKey }), 1, false);
    QCOMPARE(run.replies.size(), 1);
}

// The paths are put in at run time, as they depend on the machine. They are resolved first because
// the service refuses locations that are not canonical: with a home of /home/zktest that is no
// link, "%home/Games/Game" becomes /home/zktest/Games/Game. Parameters that are not texts, such as
// a build number, pass unchanged.
QJsonArray tst_RegistryService::placed(const QJsonArray& params) const
{
    QJsonArray result;
    for (const QJsonValue& param : params) {
        if (!param.isString()) {
            result.append(param);
            continue;
        }
        result.append(param.toString()
                          .replace("%home", FileUtils::resolvedPath(m_testUser.homeDirectory()))
                          .replace("%games", FileUtils::resolvedPath(StatePaths::machineGameFolder()))
                          .replace("%opt", FileUtils::resolvedPath(StatePaths::systemRoot()) + "/opt"));
    }
    return result;
}

// The rows are grouped by caller: a second user, the owner, then root. For refused calls the three
// last columns stay null; for accepted ones they say what must be found afterwards.
void tst_RegistryService::keepsRecordsToTheirOwners_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    // The reason the answer gives (a part of it); empty for an accepted call.
    QTest::addColumn<QString>("reason");
    // After an accepted call: the key and value name to look at (a null name: the key itself) and the text it
    // holds (null: it is gone).
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    // Null and empty differ here: a null text means the value is gone, and a null name means the
    // whole key is gone.
    QTest::addColumn<QString>("text");

    const QString gameRecord = machineBase;
    const QString notTheirs = QStringLiteral("belongs to another user");
    const QString onlyRoot = QStringLiteral("Only root changes the client's machine-wide values");
    const QString misplaced = QStringLiteral("no folder where the user may install games");
    const QString location = uninstallEntry + "\\InstallLocation";
    const QString id = onceKey + "\\InstallationId";
    // Packs a key and its content into the parameters of writeRegistryKey. Taking a QJsonValue
    // lets rows pass texts and numbers alike.
    const auto write = [](const QString& key, const QJsonValue& content) { return QJsonArray { key, content }; };

    // Another user, at the first user's records.
    QTest::newRow("another user renames a game's uninstall entry")
        << "second"
        << "writeRegistryKey" << write(uninstallEntry + "\\DisplayName", "Evil") << notTheirs << QString() << QString()
        << QString();
    QTest::newRow("another user points a game's entry at its own folder")
        << "second"
        << "writeRegistryKey" << write(location, "%games/Evil") << notTheirs << QString() << QString() << QString();
    QTest::newRow("another user removes a game's entry")
        << "second"
        << "deleteRegistryKey" << QJsonArray { uninstallEntry } << notTheirs << QString() << QString() << QString();
    QTest::newRow("another user removes a value of a game's entry")
        << "second"
        << "deleteRegistryValue" << QJsonArray { location } << notTheirs << QString() << QString() << QString();
    QTest::newRow("another user copies over a game's entry")
        << "second"
        << "copyRegistryKey" << QJsonArray { machineSeed, uninstallEntry } << notTheirs << QString() << QString()
        << QString();
    QTest::newRow("another user changes a game's settings")
        << "second"
        << "writeRegistryKey" << write(gameRecord + "\\BuildId", 6) << notTheirs << QString() << QString() << QString();
    QTest::newRow("another user replaces the installation id")
        << "second"
        << "writeRegistryKey" << write(id, "second-id") << onlyRoot << QString() << QString() << QString();
    QTest::newRow("another user removes the installation id")
        << "second"
        << "deleteRegistryValue" << QJsonArray { id } << onlyRoot << QString() << QString() << QString();
    QTest::newRow("another user adds a value to the client's key")
        << "second"
        << "writeRegistryKey" << write(onceKey + "\\HardwareId", "x") << onlyRoot << QString() << QString()
        << QString();
    // Accepted although the second user may not change the value: the text is the one already
    // kept, so nothing changes. A client may therefore repeat its write without getting an error.
    QTest::newRow("another user writes the same installation id")
        << "second"
        << "writeRegistryKey" << write(id, "first-id") << QString() << onceKey << "InstallationId"
        << "first-id";
    // A home counts only for its own user. The same kind of path is fine for the first user but
    // misplaced for the second.
    QTest::newRow("another user's entry in the first user's home")
        << "second"
        << "writeRegistryKey" << write(otherEntry + "\\InstallLocation", "%home/Games/Other") << misplaced << QString()
        << QString() << QString();
    // The machine's game folder is open to each user, so this call makes a new entry. The case
    // then checks that the entry belongs to the second user.
    QTest::newRow("another user's entry in the game folder")
        << "second"
        << "writeRegistryKey" << write(otherEntry + "\\InstallLocation", "%games/Other") << QString() << otherEntry
        << "InstallLocation"
        << "%games/Other";

    // The owner.
    QTest::newRow("the owner renames its entry")
        << "first"
        << "writeRegistryKey" << write(uninstallEntry + "\\DisplayName", "Renamed") << QString() << uninstallEntry
        << "DisplayName"
        << "Renamed";
    // The name is null, so the check is that the entire key is gone and not just one value.
    QTest::newRow("the owner removes its entry") << "first"
                                                 << "deleteRegistryKey" << QJsonArray { uninstallEntry } << QString()
                                                 << uninstallEntry << QString() << QString();
    QTest::newRow("the owner changes its game's settings")
        << "first"
        << "writeRegistryKey" << write(gameRecord + "\\BuildId", 6) << QString() << gameRecord << "BuildId"
        << "6";
    QTest::newRow("the owner moves its game into the game folder")
        << "first"
        << "writeRegistryKey" << write(location, "%games/Mine") << QString() << uninstallEntry << "InstallLocation"
        << "%games/Mine";
    // The record was made in the first user's name, yet even that user is refused: the client's
    // own values outside its records are for root to change, whoever wrote them first.
    QTest::newRow("the owner replaces the installation id")
        << "first"
        << "writeRegistryKey" << write(id, "other-id") << onlyRoot << QString() << QString() << QString();
    // Whoever wrote the client's key first owned it once; it is root's all the same.
    QTest::newRow("the first writer adds a value to the client's key")
        << "first"
        << "writeRegistryKey" << write(onceKey + "\\HardwareId", "x") << onlyRoot << QString() << QString()
        << QString();
    QTest::newRow("the first writer makes a key in the client's key")
        << "first"
        << "writeRegistryKey" << write(onceKey + "\\Sub\\v", "x") << onlyRoot << QString() << QString() << QString();
    QTest::newRow("the owner points its entry beside the game folder")
        << "first"
        << "writeRegistryKey" << write(location, "%opt/cni") << misplaced << QString() << QString() << QString();
    QTest::newRow("the owner points its entry at root's folder")
        << "first"
        << "writeRegistryKey" << write(location, "/usr/lib/evil") << misplaced << QString() << QString() << QString();
    // The home itself is refused, while folders below it, such as the seeded "%home/Games/Game",
    // are fine. An entry for the home would name everything the user has as the game's folder.
    QTest::newRow("the owner points its entry at its home itself")
        << "first"
        << "writeRegistryKey" << write(location, "%home") << misplaced << QString() << QString() << QString();
    QTest::newRow("a relative location") << "first"
                                         << "writeRegistryKey" << write(location, "Games") << misplaced << QString()
                                         << QString() << QString();
    // Leads to an allowed folder once the ".." is worked out, but is refused because of its
    // spelling. The stored text has to be the folder's real path.
    QTest::newRow("a location that is not canonical")
        << "first"
        << "writeRegistryKey" << write(location, "%home/Games/../Games/Game") << misplaced << QString() << QString()
        << QString();

    // Root may do all of it.
    QTest::newRow("root renames the entry") << "root"
                                            << "writeRegistryKey" << write(uninstallEntry + "\\DisplayName", "Root")
                                            << QString() << uninstallEntry << "DisplayName"
                                            << "Root";
    QTest::newRow("root removes the entry") << "root"
                                            << "deleteRegistryKey" << QJsonArray { uninstallEntry } << QString()
                                            << uninstallEntry << QString() << QString();
    QTest::newRow("root replaces the installation id")
        << "root"
        << "writeRegistryKey" << write(id, "root-id") << QString() << onceKey << "InstallationId"
        << "root-id";
    QTest::newRow("root removes the installation id")
        << "root"
        << "deleteRegistryValue" << QJsonArray { id } << QString() << onceKey << "InstallationId" << QString();
}

// Builds the first user's records, lets one caller try one change and compares. A refusal must
// leave the whole snapshot as it was, not just the key that the call named.
void tst_RegistryService::keepsRecordsToTheirOwners()
{
    QFETCH(QString, caller);
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(QString, reason);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, text);
    if (!m_testUser.isValid() || TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs root, setpriv and the users zktest and zktest2");
    const RegistryStore store;
    QCOMPARE(store.setValue(machineSeed, "v", "x"), RegistryStore::Success);

    // The first user's records, as the service keeps them when that user's client wrote them.
    const uint first = m_testUser.userId();
    // onceKey is handed to the first user on purpose, as a state the service has to put right:
    // rows expect that even this user cannot change its values afterwards.
    QCOMPARE(store.createOwnedKeys({ uninstallEntry, onceKey, machineBase }, first), RegistryStore::Success);
    QCOMPARE(store.setValue(uninstallEntry, "DisplayName", "Game"), RegistryStore::Success);
    QCOMPARE(store.setValue(uninstallEntry, "InstallLocation", placed({ "%home/Games/Game" }).at(0).toString()),
        RegistryStore::Success);
    QCOMPARE(store.setValue(onceKey, "InstallationId", "first-id"), RegistryStore::Success);
    QCOMPARE(store.setValue(machineBase, "BuildId", "5"), RegistryStore::Success);
    // Has to stand between the seeding and the snapshot, so that the change of onceKey's owner
    // belongs to the state before the call.
    settleService();
    const QMap<QString, QVariant> before = machineSnapshot();

    const PeerRun run = runPeerAs(caller, { { method, placed(params) } });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject reply = run.replies.first();
    if (!reason.isEmpty()) {
        const QJsonObject error = reply.value("error").toObject();
        QCOMPARE(error.value("code").toInt(), 1);
        // Looks for a part of the reason, since the full text may also name the key or the path.
        QVERIFY2(error.value("data").toObject().value("reason").toString().contains(reason),
            QJsonDocument(reply).toJson().constData());
        // Nothing changed, nothing lost.
        QCOMPARE(machineSnapshot(), before);
        return;
    }
    QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
    // Picks the check by what is null: no name means the key is gone, a name without a text means
    // the value is gone, and otherwise the text has to match after its placeholders have been
    // replaced.
    if (name.isNull())
        QVERIFY(!store.keyExists(key));
    else if (text.isNull())
        QVERIFY(!store.contains(key, name));
    else
        QCOMPARE(store.value(key, name).toString(), placed({ text }).at(0).toString());
    // A record made for a user is that user's.
    if (caller == "second" && key == otherEntry)
        QCOMPARE(store.keyOwner(key), std::optional<uint>(uint(TestServiceProgram::secondTestUserId())));
}

// The limits come in pairs: a call just over the limit, which is refused with its reason, and one
// that stays within it.
void tst_RegistryService::boundsWhatItKeeps_data()
{
    QTest::addColumn<QString>("caller");
    // What the first user's record holds before: "" nothing, "full key" as many values as a key may hold,
    // "many keys" as many keys as the user may own, "many bytes" nearly as many bytes as the user may keep.
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("content");
    // A part of the reason of the refusal; empty for an accepted call.
    QTest::addColumn<QString>("reason");

    using Service = ZKService::RegistryService;
    const QString big = QString(Service::maxValueSize + 1, QLatin1Char('x'));
    // Exactly the largest size has to pass, so the limit itself is still allowed and one more byte
    // is not.
    const QString largest = QString(Service::maxValueSize, QLatin1Char('x'));
    const QJsonObject bigBytes { { "base64",
        QString::fromLatin1(QByteArray(Service::maxValueSize + 1, 'x').toBase64()) } };
    const QString tooLarge = QStringLiteral("is larger than %1 bytes").arg(Service::maxValueSize);
    const QString tooMany = QStringLiteral("more than %1 values").arg(Service::maxValuesPerKey);
    const QString value = machineBase + "\\Value";
    QTest::newRow("a text over the size") << "first"
                                          << "" << value << QJsonValue(big) << tooLarge;
    QTest::newRow("bytes over the size") << "first"
                                         << "" << value << QJsonValue(bigBytes) << tooLarge;
    // The size of a value and the number of values in a key are limits for root as well, as this
    // row and the one with a full key show.
    QTest::newRow("a text over the size, as root") << "root"
                                                   << "" << value << QJsonValue(big) << tooLarge;
    QTest::newRow("a text of the largest size") << "first"
                                                << "" << value << QJsonValue(largest) << QString();
    QTest::newRow("a long value name") << "first"
                                       << "" << machineBase + '\\' + QString(Service::maxNameLength + 1, 'n')
                                       << QJsonValue("x")
                                       << QStringLiteral("longer than %1 characters").arg(Service::maxNameLength);
    QTest::newRow("one value too many") << "first"
                                        << "full key" << value << QJsonValue("x") << tooMany;
    QTest::newRow("one value too many, as root") << "root"
                                                 << "full key" << value << QJsonValue("x") << tooMany;
    // Replaces v0, which the seed has made. The number of values stays the same, so a full key
    // does not stop its owner from changing what it holds.
    QTest::newRow("a value of a full key changed")
        << "first"
        << "full key" << machineBase + "\\v0" << QJsonValue("y") << QString();
    // The seed uses up the user's keys exactly, so making New would be one too many. The next row
    // writes into a key that is already there and passes.
    QTest::newRow("one key too many") << "first"
                                      << "many keys" << machineBase + "\\New\\v" << QJsonValue("x")
                                      << QStringLiteral("more than %1 machine-wide keys").arg(Service::maxKeysPerUser);
    QTest::newRow("a value in a key the user owns") << "first"
                                                    << "many keys" << value << QJsonValue("x") << QString();
    // The seed leaves room for 10 bytes. Value with 100 characters takes 5 for the name and 100
    // for the text, 105 in all, and is refused; with "x" it takes 6 and fits.
    QTest::newRow("too many bytes") << "first"
                                    << "many bytes" << value << QJsonValue(QString(100, 'x'))
                                    << QStringLiteral("more than %1 bytes").arg(Service::maxBytesPerUser);
    QTest::newRow("a few bytes more") << "first"
                                      << "many bytes" << value << QJsonValue("x") << QString();
}

// Brings the user's record to the edge of a limit by writing to the store directly, which does not
// go through the service's checks, and then sends the one call that crosses the limit or stays
// below it.
void tst_RegistryService::boundsWhatItKeeps()
{
    QFETCH(QString, caller);
    QFETCH(QString, seed);
    QFETCH(QString, key);
    QFETCH(QJsonValue, content);
    QFETCH(QString, reason);
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    using Service = ZKService::RegistryService;
    const RegistryStore store;
    const uint user = m_testUser.userId();
    // The record is the user's; the keys on the way to it are root's.
    QCOMPARE(store.createKey(machineSeed), RegistryStore::Success);
    QCOMPARE(store.createOwnedKey(machineBase, user), RegistryStore::Success);
    // Adds up what the user owns in both places where records may lie. The seeds below fill up
    // from this number and not from zero, so keys the user already has do not spoil the
    // arithmetic.
    const auto usage = [&] {
        RegistryStore::Usage total;
        for (const QString& area :
            { QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                clientKey }) {
            total.keys += store.usage(area, user).keys;
            total.bytes += store.usage(area, user).bytes;
        }
        return total;
    };
    if (seed == "full key") {
        // Makes v0, v1 and so on up to the limit. The tested calls then add Value as one more name
        // or change v0.
        for (int i = 0; i < Service::maxValuesPerKey; ++i)
            QCOMPARE(store.setValue(machineBase, QStringLiteral("v%1").arg(i), "x"), RegistryStore::Success);
        QCOMPARE(store.valueNames(machineBase).size(), Service::maxValuesPerKey);
    } else if (seed == "many keys") {
        // The record itself already counts as one of the user's keys, so fewer than the maximum
        // are missing. The check below guards against a user who had reached the limit before the
        // seeding.
        const int missing = Service::maxKeysPerUser - usage().keys;
        QVERIFY(missing > 0);
        QStringList keys;
        for (int i = 0; i < missing; ++i)
            keys << machineBase + QStringLiteral("\\k%1").arg(i);
        QCOMPARE(store.createOwnedKeys(keys, user), RegistryStore::Success);
        QCOMPARE(usage().keys, Service::maxKeysPerUser);
    } else if (seed == "many bytes") {
        // The name "big" takes 3 bytes and its text takes the rest, apart from 10 bytes that stay
        // free. A value is counted as name plus text here.
        const qint64 room = Service::maxBytesPerUser - usage().bytes - QByteArray("big").size() - 10;
        QCOMPARE(store.setValue(machineBase, "big", QString(int(room), 'x')), RegistryStore::Success);
    }
    settleService();
    const QMap<QString, QVariant> before = machineSnapshot();

    const PeerRun run = runPeerAs(caller, { { "writeRegistryKey", { key, content } } });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject reply = run.replies.first();
    if (!reason.isEmpty()) {
        const QJsonObject error = reply.value("error").toObject();
        QCOMPARE(
            error.value("message").toString(), QStringLiteral("Exception occurred in writing to registry. Error: 0"));
        QVERIFY2(error.value("data").toObject().value("reason").toString().contains(reason),
            QJsonDocument(reply).toJson().constData());
        // A refused call must not leave a trace, for instance a new empty key whose value was then
        // turned down.
        QCOMPARE(machineSnapshot(), before);
        return;
    }
    QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
    const ZKService::RegistryKeyParts parts = ZKService::splitRegistryKey(key);
    // Comparing as text works because the content of each accepted row is a text. For a number,
    // QJsonValue::toString() would give an empty text.
    QCOMPARE(store.value(parts.root + '\\' + parts.subKey, parts.valueName).toString(), content.toString());
}

// Covers copies that cross from one scope to the other, where source and destination lie in
// different stores and need different rights. The row with "%Owner" has a tree that must not be
// copied even in part.
void tst_RegistryService::copiesBetweenTheUsersKeysAndTheMachines_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    // A key name in the user's tree; one the machine keeps no key of makes the copy fail.
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<bool>("copied");
    const QString userSource = userBase + QStringLiteral("\\Source");
    QTest::newRow("the user's keys into the user's record") << userSource << machineBase + "\\Copy"
                                                            << "Region" << true;
    QTest::newRow("a tree the machine cannot keep") << userSource << machineBase + "\\Copy"
                                                    << "%Owner" << false;
    QTest::newRow("the machine's keys into the user's") << machineSeed + "\\Source" << userBase + "\\Copy"
                                                        << "Region" << true;
}

// Seeds a source, has the test user copy it and reads the destination through the other store. The
// bytes in Id and the nested key show that types and child keys survive the crossing.
void tst_RegistryService::copiesBetweenTheUsersKeysAndTheMachines()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, subKey);
    QFETCH(bool, copied);
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // The root of the source decides both stores: if the source is the user's, the destination is
    // the machine's, and the other way round.
    const bool fromUser = source.startsWith(RegistryStore::currentUserRoot);
    const RegistryStore sourceStore = fromUser ? testUserStore() : RegistryStore();
    const RegistryStore destinationStore = fromUser ? RegistryStore() : testUserStore();
    bool seeded = false;
    const auto seed = [&] {
        // The chain stops at the first write that fails, so seeded is true only if each one
        // succeeded. For a name that starts with '%' the chain skips the nested key; it is written
        // further down without the store.
        seeded
            = sourceStore.setValue(source, QStringLiteral("Name"), QStringLiteral("Game One")) == RegistryStore::Success
            && (subKey.startsWith('%')
                || sourceStore.setValue(source + '\\' + subKey, QStringLiteral("Build"), QStringLiteral("17"))
                    == RegistryStore::Success)
            && sourceStore.setValue(source, QStringLiteral("Id"), QByteArray("\x00\x01\xfe", 3))
                == RegistryStore::Success;
    };
    if (fromUser) {
        // A key named like the store's own entries, as the user may write it into the user's own file.
        QVERIFY(UserFileAccess::run(m_testUser, [&] {
            seed();
            if (subKey.startsWith('%')) {
                // Writes the key straight into the INI file, past the store. The file is the one
                // of userBase, so the path inside it starts with Source; run() makes this happen
                // with the user's rights.
                QSettings file(sourceStore.locate(source).fileName, QSettings::IniFormat);
                file.setValue(QStringLiteral("Source/%1/Build").arg(subKey), QStringLiteral("17"));
                file.sync();
                seeded = seeded && file.status() == QSettings::NoError;
            }
        }));
    } else {
        seed();
    }
    QVERIFY(seeded);

    const PeerRun run = runPeer(request(1, "copyRegistryKey", { source, destination }), 1, true);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject reply = run.replies.first();
    if (!copied) {
        QCOMPARE(reply.value("error").toObject().value("message").toString(),
            QStringLiteral("Exception occurred when copying registry key. Error: 0"));
        // Nothing made, not even an empty key of the user's.
        QVERIFY(!destinationStore.keyExists(destination));
        return;
    }
    QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
    // Success means the values are there, whoever's rights could write them.
    QCOMPARE(destinationStore.value(destination, QStringLiteral("Name")), QVariant(QStringLiteral("Game One")));
    QCOMPARE(
        destinationStore.value(destination + '\\' + subKey, QStringLiteral("Build")).toString(), QStringLiteral("17"));
    QCOMPARE(destinationStore.value(destination, QStringLiteral("Id")), QVariant(QByteArray("\x00\x01\xfe", 3)));
    if (fromUser) {
        // The copy is the caller's record, within the caller's limits.
        QCOMPARE(RegistryStore().keyOwner(machineBase), std::optional<uint>(m_testUser.userId()));
        // The sum holds only if the user has no other machine-wide values, so leftovers of an
        // earlier row would make it fail. It also shows that each copied value is counted once.
        QCOMPARE(RegistryStore().machineUsage(m_testUser.userId()).bytes,
            RegistryStore::valueSize(QStringLiteral("Name"), QStringLiteral("Game One"))
                + RegistryStore::valueSize(QStringLiteral("Build"), QStringLiteral("17"))
                + RegistryStore::valueSize(QStringLiteral("Id"), QByteArray("\x00\x01\xfe", 3)));
    }
}

// Starts from a registry in which a user owns keys that everyone shares, restarts the service over
// it and checks three things: shared keys become root's, records stay with their users, and a
// second user can make records beside them.
void tst_RegistryService::keepsTheSharedKeysRoots()
{
    if (!m_testUser.isValid() || TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs root, setpriv and the users zktest and zktest2");
    const RegistryStore store;
    const uint first = m_testUser.userId();
    const QString windows = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows");
    const QString uninstall = windows + QStringLiteral("\\CurrentVersion\\Uninstall");
    const QString mainApp = clientKey + QStringLiteral("\\MainApp");
    const QString metadata = clientKey + QStringLiteral("\\Metadata");
    const QString secondRecord = metadata + QStringLiteral("\\RegistryServiceTest\\Other");
    // The keys as whoever came first owned them: the list of uninstall entries and its parents, the client's key,
    // its settings and the parents of its records; the installation id not made yet.
    for (const QString& key : { windows, clientKey })
        store.deleteKey(key);
    // The trees were deleted just before, so the missing parents are made along with the records
    // and go to the same user. The comparison that follows confirms this for the list of entries;
    // without it the case could pass with nothing to put right.
    QCOMPARE(store.createOwnedKeys({ uninstallEntry, mainApp, machineBase }, first), RegistryStore::Success);
    QCOMPARE(store.keyOwner(uninstall), std::optional<uint>(first));
    // The service as it starts after an update.
    m_server = std::make_unique<ZKService::LocalServiceServer>();
    // By now the assignment has destroyed the server that init() made, so the new one can listen
    // in its place.
    QVERIFY(m_server->start());

    // The first two calls make records of the second user and must succeed. The last two aim at
    // the client's own values and must be refused, so the replies are checked by position.
    const PeerRun run = runPeerAs("second",
        { { "writeRegistryKey", placed({ otherEntry + "\\InstallLocation", "%games/Other" }) },
            { "writeRegistryKey", { secondRecord + "\\BuildId", 1 } },
            { "writeRegistryKey", { mainApp + "\\InstallationId", "second-id" } },
            { "writeRegistryKey", { mainApp + "\\HardwareId", "abcdefgh" } } });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 4);
    QVERIFY2(!run.replies.at(0).contains("error"), QJsonDocument(run.replies.at(0)).toJson().constData());
    // The second user's own records, the first user's records kept.
    QVERIFY2(!run.replies.at(1).contains("error"), QJsonDocument(run.replies.at(1)).toJson().constData());
    const std::optional<uint> second = uint(TestServiceProgram::secondTestUserId());
    QCOMPARE(store.keyOwner(otherEntry), second);
    QCOMPARE(store.keyOwner(secondRecord), second);
    // Taking over the shared keys must stop above the records: the entry and the record below them
    // still belong to the first user.
    QCOMPARE(store.keyOwner(uninstallEntry), std::optional<uint>(first));
    QCOMPARE(store.keyOwner(machineBase), std::optional<uint>(first));
    // The shared keys and the client's own are root's.
    for (const QString& key : { windows,
             windows + "\\CurrentVersion",
             uninstall,
             clientKey,
             mainApp,
             metadata,
             metadata + "\\RegistryServiceTest" })
        QVERIFY2(!store.keyOwner(key), qPrintable(key));
    // The service made the installation id; nobody but root changes the client's own values.
    const QString id = store.value(mainApp, "InstallationId").toString();
    // A UUID can only be the service's own, since the text the second user tried to write was
    // "second-id".
    QVERIFY2(StringHelpers::isUuidString(id), qPrintable(id));
    // The positions count from 0, so these are the third and fourth call, which name
    // InstallationId and HardwareId.
    for (int reply : { 2, 3 }) {
        QVERIFY2(run.replies.at(reply)
                     .value("error")
                     .toObject()
                     .value("data")
                     .toObject()
                     .value("reason")
                     .toString()
                     .contains("Only root changes"),
            QJsonDocument(run.replies.at(reply)).toJson().constData());
    }
    QVERIFY(!store.contains(mainApp, "HardwareId"));
}

// Sends more changes than the burst allows and measures the time. Both halves matter: each change
// has to succeed in the end, and together they must not be done faster than the user's rate
// permits.
void tst_RegistryService::boundsEachUsersChanges()
{
    if (!m_testUser.isValid() || TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs root, setpriv and the users zktest and zktest2");
    using Service = ZKService::RegistryService;
    // More changes than a user's burst, as many at once as a user may have answered later: the ones beyond the
    // burst wait for the user's budget, and are all done.
    const int batch = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser;
    // Rounds up to whole batches, so that at least one second's worth of changes lies beyond the
    // burst. With a burst of 200, a rate of 50 and batches of 64 this would be (250 + 63) / 64 = 4
    // batches, or 256 changes.
    const int batches = (Service::changeBurstPerUser + Service::changesPerSecondPerUser + batch - 1) / batch;
    const int changes = batches * batch;
    QElapsedTimer timer;
    timer.start();
    // Batches follow one another, each in a peer run of its own. A batch is as large as the number
    // of requests one user may have open, so none is turned away for being too many at once.
    for (int first = 0; first < changes; first += batch) {
        QList<QPair<QString, QJsonArray>> calls;
        for (int i = first; i < first + batch; ++i)
            calls.append({ "writeRegistryKey", { machineBase + QStringLiteral("\\v%1").arg(i % 100), i } });
        const PeerRun run = runPeerAs("first", calls);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.replies.size(), batch);
        for (const QJsonObject& reply : run.replies)
            QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson().constData());
    }
    // The least time allowed is that of the changes beyond the burst, less 100 ms of tolerance.
    // With 256 changes, a burst of 200 and a rate of 50 it is 1000 * 56 / 50 - 100 = 1020 ms.
    // Starting the peers only adds to the time measured, so a slow machine cannot make this check
    // fail.
    const qint64 elapsed = timer.elapsed();
    // The names repeat after 100 changes, which keeps the number of values small. With 256 changes
    // the last one is 255 and has to be found in v55.
    const int last = changes - 1;
    QCOMPARE(
        RegistryStore().value(machineBase, QStringLiteral("v%1").arg(last % 100)).toString(), QString::number(last));
    // The changes beyond the burst came at the user's rate at most.
    QVERIFY2(elapsed >= 1000 * (changes - Service::changeBurstPerUser) / Service::changesPerSecondPerUser - 100,
        qPrintable(QString::number(elapsed)));
}

void tst_RegistryService::survivesHostileUserFiles_data()
{
    QTest::addColumn<QString>("kind");
    // Whether the call fails; QSettings reads no file of size 0, such as a device or a pipe, unless it waits to
    // open it.
    QTest::addColumn<bool>("fails");
    // What QSettings' own reading of a file of the user's would do in the service's process: allocate room for
    // more items than memory holds, recurse until the stack runs out, read a file larger than the memory a worker
    // may have, or wait for a writer forever.
    QTest::newRow("a text list claiming two thousand million items") << "huge count" << true;
    QTest::newRow("lists nested a few hundred thousand deep") << "deep nesting" << true;
    QTest::newRow("a sparse file of one and a half GiB") << "huge file" << true;
    QTest::newRow("a pipe without writer") << "fifo" << true;
    // Does not fail like the others: the device has size 0, so nothing is read and the key is
    // simply not there.
    QTest::newRow("a link to an endless device") << "endless" << false;
}

// Puts a harmful settings file where the user's keys are kept, asks for a key in it and then
// checks that the service still serves this user and root. The file is made with the user's
// rights, as any user could make it.
void tst_RegistryService::survivesHostileUserFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, fails);
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    const QString folder = QDir(testUserConfig()).filePath(userOrganization);
    const QString file = QDir(folder).filePath(QStringLiteral("App.ini"));
    // A typed value of QSettings in the key's group holds its QDataStream bytes, escaped as QSettings escapes
    // bytes.
    const auto typedValue = [](const QByteArray& streamed) {
        // QSettings does the escaping: it writes the bytes as a byte array to a scratch file,
        // which is then read back as text.
        QTemporaryFile escaper;
        if (!escaper.open())
            return QByteArray();
        {
            // The inner block matters: QSettings writes its file at the latest when it is
            // destroyed, so it has to be gone before the file is read.
            QSettings settings(escaper.fileName(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Group/v"), streamed);
        }
        QFile written(escaper.fileName());
        // Changing the tag from byte array to variant turns harmless bytes into something
        // QSettings decodes as a typed value when it reads the file.
        return written.open(QIODevice::ReadOnly) ? written.readAll().replace("@ByteArray(", "@Variant(") : QByteArray();
    };
    // Used as it stands for the huge file, which is made longer afterwards. The two kinds that
    // follow replace it.
    QByteArray content = "[Group]\nv=";
    if (kind == "huge count") {
        // A QStringList (type 11) of 0x7fffffff texts.
        content = typedValue(QByteArray::fromHex("0000000b7fffffff"));
    } else if (kind == "deep nesting") {
        // A QVariantList (type 9) of one QVariantList of one ...
        content = typedValue(QByteArray::fromHex("0000000900000001").repeated(400000));
    }
    bool made = false;
    QVERIFY(UserFileAccess::run(m_testUser, [&] {
        made = QDir().mkpath(folder);
        // The pipe and the link are not written to; what matters is what happens when the worker
        // opens them.
        if (kind == "fifo") {
            made = made && ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0;
        } else if (kind == "endless") {
            made = made && QFile::link(QStringLiteral("/dev/zero"), file);
        } else {
            QFile written(file);
            made = made && written.open(QIODevice::WriteOnly) && written.write(content) == content.size();
            if (kind == "huge file")
                made = made && written.resize(3LL * 512 * 1024 * 1024);
        }
    }));
    QVERIFY(made);
    // An empty error text tells the helper to expect the answer false for the first call instead
    // of an error.
    checkFailedThenServed(QStringLiteral("doesRegistryKeyExist"),
        userBase + QStringLiteral("\\Group"),
        fails ? QStringLiteral("Exception occurred in checking if registry key exists.") : QString());
}

// Ordinary programs take the worker's place, each failing in its own way: a useless answer, output
// without end, an exit with failure, and no program at all.
void tst_RegistryService::survivesFailingWorkers_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("a worker that answers no result") << "/usr/bin/echo";
    QTest::newRow("a worker that answers without end") << "/usr/bin/yes";
    QTest::newRow("a worker that fails") << "/usr/bin/false";
    QTest::newRow("a worker that cannot start") << "/nonexistent/zkservice";
}

void tst_RegistryService::survivesFailingWorkers()
{
    QFETCH(QString, program);
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // Has to happen before the call, because the service starts a worker when the user's first
    // call needs one. The old path comes back before the first check, since a failed check returns
    // at once and would leave the wrong program to the cases after it.
    ZKService::UserRegistryWorker::setProgram(program);
    const PeerRun run = runPeer(request(1, "writeRegistryKey", { userBase + "\\Name", "x" }), 1, true);
    ZKService::UserRegistryWorker::setProgram(m_worker);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject error = run.replies.first().value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 1);
    QCOMPARE(error.value("message").toString(), QStringLiteral("Exception occurred in writing to registry. Error: 0"));
    QCOMPARE(error.value("data").toObject(), QJsonObject());
    // With an empty key the helper leaves out the failing call, which was made above, and checks
    // only that later calls are served. The same server must now get by with the proper worker.
    checkFailedThenServed(QStringLiteral("writeRegistryKey"), QString(), QString());
}

// Checks both ends of a worker's life: successive calls on one connection share it, and it goes
// away when the user's last connection closes.
void tst_RegistryService::keepsOneWorkerPerUserWhileConnected()
{
    if (!m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    // The workers this process (which hosts the service) runs for the test user.
    const auto workers = [this] {
        QList<qint64> found;
        // The server runs in this process, so its workers are children of this process. The user
        // alone is not enough to pick them out, as the peer runs as the same user; the worker's
        // argument makes the difference.
        for (const qint64 child : ProcessTable::childProcessIds(QCoreApplication::applicationPid())) {
            if (ProcessTable::userId(child) == m_testUser.userId()
                && ProcessTable::arguments(child).contains(
                    QString::fromLatin1(ZKService::UserRegistryWorker::workerArgument)))
                found << child;
        }
        return found;
    };
    ScriptedPeer peer;
    QVERIFY(peer.start(m_scriptPeer, m_server->serverName(), TestServiceProgram::asUser()));
    QList<qint64> seen;
    // Waits for each reply before it looks for the worker, so the worker must still be there after
    // its call has been done. A new worker for each call would show as a different process id.
    for (int call = 1; call <= 3; ++call) {
        peer.call(call,
            QStringLiteral("RegistryService.writeRegistryKey"),
            QJsonArray { userBase + QStringLiteral("\\Kept\\Call"), call });
        const QJsonObject reply = peer.reply(call);
        QVERIFY2(!reply.isEmpty() && !reply.contains("error"), QJsonDocument(reply).toJson().constData());
        // The same one worker for each of the user's calls.
        const QList<qint64> now = workers();
        QCOMPARE(now.size(), 1);
        if (!seen.isEmpty())
            QCOMPARE(now, seen);
        seen = now;
    }
    // The three calls wrote 1, 2 and 3 to the same value, so the last one is found, kept as text.
    QCOMPARE(testUserStore().value(userBase + QStringLiteral("\\Kept"), QStringLiteral("Call")), QVariant("3"));
    // Its connection gone, the user has no worker left.
    const quint64 startTime = ProcessTable::startTime(seen.first());
    // Ends the peer and with it the only connection of the test user. The start time was taken
    // before, because a process id may be given to another process later and the two together name
    // one process.
    peer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(workers().isEmpty(), 30000);
    // Its arguments go when it ends; the process itself once the service has taken its exit status.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessTable::isRunning(seen.first(), startTime), 30000);
}

void tst_RegistryService::answersAnErrorForAWriteNotMade_data()
{
    QTest::addColumn<bool>("asTestUser");
    QTest::addColumn<QString>("key");
    // A folder where the store keeps a file: the user's settings file, the machine's copy that users read.
    QTest::newRow("the user's own keys") << true << userBase;
    QTest::newRow("the machine's keys, for root") << false << machineBase;
    QTest::newRow("the machine's keys, for a user") << true << machineBase;
}

// Puts a folder where the store wants to write its file, which makes writing fail even for root,
// whom permissions would not stop. The service has to report that and must not answer success for
// a value that is not kept.
void tst_RegistryService::answersAnErrorForAWriteNotMade()
{
    QFETCH(bool, asTestUser);
    QFETCH(QString, key);
    if (asTestUser && !m_testUser.isValid())
        QSKIP("Needs root, setpriv and the user zktest");
    const bool usersKeys = key == userBase;
    const QString blocked = usersKeys ? testUserStore().locate(key).fileName : MachineRegistry::fileName();
    bool made = false;
    // The result of remove() is dropped on purpose, as the file need not exist. What counts is
    // that the folder is there afterwards.
    const auto block = [&] { made = (QFile::remove(blocked), QDir().mkpath(blocked)); };
    QVERIFY(usersKeys ? UserFileAccess::run(m_testUser, block) : (block(), true));
    QVERIFY(made);
    const PeerRun run = runPeer(request(1, "writeRegistryKey", { key + "\\v", "x" }), 1, asTestUser);
    // The folder goes before the answer is checked; if a check failed first, it would stay and
    // block the writes of later rows.
    QVERIFY(QDir(blocked).removeRecursively());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 1);
    const QJsonObject error = run.replies.first().value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 1);
    QCOMPARE(error.value("message").toString(), QStringLiteral("Exception occurred in writing to registry. Error: 0"));
}

// Expects the test user to be valid, which its callers check. An empty failingKey leaves out the
// first call, and an empty error with a key means that the call must answer false.
void tst_RegistryService::checkFailedThenServed(
    const QString& failingMethod, const QString& failingKey, const QString& error)
{
    // The same caller's next call, on another file of the user's, and root's call on the machine's keys.
    const QString otherApplication = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\%1\\Other").arg(userOrganization);
    QString text;
    // Counts while the text grows, so ids and the number of expected replies follow from the calls
    // really added: three with a failing key, two without.
    int calls = 0;
    if (!failingKey.isEmpty())
        text += request(++calls, failingMethod, { failingKey });
    text += request(++calls, "writeRegistryKey", { otherApplication + "\\Name", "served" });
    text += request(++calls, "doesRegistryKeyExist", { otherApplication });
    const PeerRun run = runPeer(text, calls, true);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), calls);
    if (!failingKey.isEmpty() && error.isEmpty()) {
        QCOMPARE(run.replies.first().value("result"), QJsonValue(false));
    } else if (!failingKey.isEmpty()) {
        const QJsonObject failed = run.replies.first().value("error").toObject();
        QCOMPARE(failed.value("code").toInt(), 1);
        QCOMPARE(failed.value("message").toString(), error);
    }
    // Counted from the end, the write is the last reply but one, so this finds it with or without
    // a failing call: position 1 of three or position 0 of two.
    QVERIFY2(
        !run.replies.at(calls - 2).contains("error"), QJsonDocument(run.replies.at(calls - 2)).toJson().constData());
    QCOMPARE(run.replies.last().value("result"), QJsonValue(true));
    // Looks into the user's file as well, so that a success answered without a value being written
    // does not pass.
    QCOMPARE(testUserStore().value(otherApplication, QStringLiteral("Name")), QVariant(QStringLiteral("served")));
    // A separate run without the user's prefix: trouble with one user's files or worker must not
    // keep the service from answering root.
    const PeerRun root = runPeer(request(1, "writeRegistryKey", { machineBase + "\\v", "root" }), 1, false);
    QCOMPARE(root.replies.size(), 1);
    QVERIFY(!root.replies.first().contains("error"));
}

// Makes a main() with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_RegistryService)
#include "tst_RegistryService.moc"
