/*
 * Pins down the number and text of the failure reasons and checks that the enum can be carried by
 * a QVariant and a queued signal. The texts are compared by number, so a change in the order of
 * the enum shows up as well as a renamed entry.
 */
#include "client/modules/patching/FailureReason.h"

#include <QTest>

// The reasons of failed patching work, as the page and telemetry read them.
class tst_FailureReason : public QObject
{
    Q_OBJECT

signals:
    void failed(FailureReason::Reason reason);

private slots:
    void keyTexts_data();
    void keyTexts();
    void travelsInVariantsAndQueuedSignals();
};

void tst_FailureReason::keyTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    // The position in this list is the enum's value: "None" is 0, "GameIsRunning" 9 and
    // "ServerUnreachable" 22. An entry put into the middle of the enum shifts all after it, so it
    // has to go to the same place here.
    const char* const texts[] = { "None",
        "Unknown",
        "PatchEntryFailed",
        "ManifestFetchingFailed",
        "InvalidBuildId",
        "InvalidBranch",
        "GameCannotBeStarted",
        "GameNotUpToDate",
        "GameNotSigned",
        "GameIsRunning",
        "GameNotFound",
        "FolderIsProtected",
        "NotEnoughSpace",
        "FolderIsForbidden",
        "FolderTreeIsForbidden",
        "FolderNotEmpty",
        "FolderDoesNotExist",
        "GameInstalledAlready",
        "InvalidGameConfiguration",
        "PrerequisiteRefused",
        "PrerequisiteNotStarted",
        "PrerequisiteFailed",
        "ServerUnreachable" };
    int value = 0;
    for (const char* text : texts) {
        QTest::newRow(text) << value << QString::fromLatin1(text);
        ++value;
    }
}

void tst_FailureReason::keyTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(FailureReason::toString(static_cast<FailureReason::Reason>(value)), text);
}

void tst_FailureReason::travelsInVariantsAndQueuedSignals()
{
    QCOMPARE(QString::fromLatin1(QMetaType::typeName(qMetaTypeId<FailureReason::Reason>())),
        QStringLiteral("FailureReason::Reason"));

    FailureReason::Reason received = FailureReason::None;
    connect(
        this,
        &tst_FailureReason::failed,
        this,
        [&received](FailureReason::Reason reason) { received = reason; },
        Qt::QueuedConnection);
    emit failed(FailureReason::FolderNotEmpty);
    // A queued signal arrives through the event loop, which this macro keeps running until the
    // value is there or the time is up.
    QTRY_COMPARE(received, FailureReason::FolderNotEmpty);

    const QVariant value = QVariant::fromValue(FailureReason::InvalidBranch);
    QCOMPARE(value.value<FailureReason::Reason>(), FailureReason::InvalidBranch);
    // The variant converts to the enumerator's name, not to its number.
    QCOMPARE(value.toString(), QStringLiteral("InvalidBranch"));
}

QTEST_GUILESS_MAIN(tst_FailureReason)
#include "tst_FailureReason.moc"
