/*
 * Checks the patching module's interface through a test module: the message values that listeners
 * of updateFailed receive, with and without an argument for them, and the passage of an
 * UpdateStatus through a promise's variant data.
 */
#include "tests/client/modules/patching/TestPatchingModule.h"

#include "client/modules/games/gameManager/IGame.h"

#include <QTest>

using Modules::Patching::IPatchingModule;

// What the patching module's contract promises its listeners, independent of the module behind it.
class tst_IPatchingModule : public QObject
{
    Q_OBJECT

private slots:
    void failureWithoutMessageValues();
    void updateStatusTravelsInVariants();
};

void tst_IPatchingModule::failureWithoutMessageValues()
{
    TestPatchingModule module;
    // Starts with an entry, so the comparison with an empty map fails if the slot leaves it
    // untouched.
    QVariantMap received { { "stale", true } };
    FailureReason::Reason reason = FailureReason::None;
    connect(&module,
        &IPatchingModule::updateFailed,
        this,
        [&](const IGame*, FailureReason::Reason failure, const QVariantMap& messageValues) {
            reason = failure;
            received = messageValues;
        });
    // Emitted without a third argument: listeners still get a map, an empty one. The connection is
    // direct, so the results can be compared right after the emit.
    emit module.updateFailed(nullptr, FailureReason::NotEnoughSpace);
    QCOMPARE(reason, FailureReason::NotEnoughSpace);
    QCOMPARE(received, QVariantMap());

    emit module.updateFailed(nullptr, FailureReason::FolderNotEmpty, { { "path", "/games" } });
    QCOMPARE(reason, FailureReason::FolderNotEmpty);
    QCOMPARE(received, QVariantMap({ { "path", "/games" } }));
}

void tst_IPatchingModule::updateStatusTravelsInVariants()
{
    QCOMPARE(QString::fromLatin1(QMetaType::typeName(qMetaTypeId<IPatchingModule::UpdateStatus>())),
        QStringLiteral("Modules::Patching::IPatchingModule::UpdateStatus"));

    TestPatchingModule module;
    module.updateStatus = IPatchingModule::BranchMissing;
    // The test module's promise is already resolved on return, so its data can be read without an
    // event loop.
    const QtPromise::Promise::Ptr status = module.fetchUpdateStatus(nullptr);
    QVERIFY(status->isResolved());
    QCOMPARE(status->data().value<IPatchingModule::UpdateStatus>(), IPatchingModule::BranchMissing);
}

QTEST_GUILESS_MAIN(tst_IPatchingModule)
#include "tst_IPatchingModule.moc"
