/*
 * Checks which environment and update channel a module reports, and what its change signals carry,
 * before and after detection runs. Each test builds its own SwitchFileModule, so no state passes
 * between them, and watches it through signal spies, lambdas or captured log lines. A detection
 * call is expected to signal even when the outcome stays the same, with the getter already
 * returning the new object by then.
 */
#include "client/modules/online/switchFile/SwitchFileModule.h"

#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <log4cxx/logger.h>

class tst_SwitchFileModule : public QObject
{
    Q_OBJECT

private slots:
    void defaultsBeforeAnyDetection();
    void startWithoutSwitchFiles();
    void everyDetectionSignalsANewObject();
    void receiversSeeTheNewValue();
    void valuesTravelThroughQueuedConnections();
    void pageReadsTheEnvironmentMap();
};

void tst_SwitchFileModule::defaultsBeforeAnyDetection()
{
    SwitchFileModule module;
    // The getters are dereferenced with no detection call first, so the module must hold usable
    // objects from construction on.
    QCOMPARE(module.getEnvironmentSwitchFile()->getServer(), EnvironmentSwitchFile::Production);
    QCOMPARE(module.getUpdateChannelSwitchFile()->getChannel(), UpdateChannelSwitchFile::Final);
}

void tst_SwitchFileModule::startWithoutSwitchFiles()
{
    SwitchFileModule module;
    QSignalSpy environments(&module, &ISwitchFileModule::environmentChanged);
    QSignalSpy channels(&module, &ISwitchFileModule::updateChannelChanged);
    // Attached after the module is built, so the exact list compared below holds only lines logged
    // from here on.
    LogCapture::Attachment log;
    // As the application does at start-up, with the options' defaults.
    module.detectEnvironmentSwitchFile(QStringLiteral("environment.txt"));
    module.detectUpdateChannelSwitchFile(QStringLiteral("updateChannel.txt"));
    log.detach();

    QCOMPARE(environments.size(), 1);
    // The first index picks the emission, the second the argument within it.
    QCOMPARE(environments.at(0).at(0).value<EnvironmentSwitchFile::CPtr>()->getName(), QStringLiteral("Production"));
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.at(0).at(0).value<UpdateChannelSwitchFile::CPtr>()->getName(), QStringLiteral("Final"));
    // The whole list is compared, so order counts: each warning precedes its change line, and that
    // line is expected although the value was already the default.
    QCOMPARE(log.linesWithLevel(),
        QStringList({ QStringLiteral("WARN Environment switch file environment.txt not found. Continuing using "
                                     "production environment."),
            QStringLiteral("INFO Environment switch file changed to Production."),
            QStringLiteral("WARN Update channel switch file updateChannel.txt not found. Continuing using final "
                           "update channel."),
            QStringLiteral("INFO Update channel switch file changed to Final.") }));
}

void tst_SwitchFileModule::everyDetectionSignalsANewObject()
{
    SwitchFileModule module;
    const EnvironmentSwitchFile::CPtr initial = module.getEnvironmentSwitchFile();
    QSignalSpy environments(&module, &ISwitchFileModule::environmentChanged);
    QSignalSpy channels(&module, &ISwitchFileModule::updateChannelChanged);
    module.detectEnvironmentSwitchFile(QString());
    module.detectEnvironmentSwitchFile(QString());
    module.detectUpdateChannelSwitchFile(QString());
    QCOMPARE(environments.size(), 2);
    QCOMPARE(channels.size(), 1);
    const auto first = environments.at(0).at(0).value<EnvironmentSwitchFile::CPtr>();
    const auto second = environments.at(1).at(0).value<EnvironmentSwitchFile::CPtr>();
    // Compares the pointers, not the contents: the server stays the same, yet each detection must
    // publish a distinct object.
    QVERIFY(first != initial && second != first);
    QCOMPARE(second, module.getEnvironmentSwitchFile());
    QCOMPARE(second->getServer(), first->getServer());
}

void tst_SwitchFileModule::receiversSeeTheNewValue()
{
    SwitchFileModule module;
    const EnvironmentSwitchFile::CPtr before = module.getEnvironmentSwitchFile();
    EnvironmentSwitchFile::CPtr seen;
    EnvironmentSwitchFile::CPtr signalled;
    // Sender and receiver share a thread, so this runs inside the detect call. If the module
    // emitted before storing the new object, the getter would still return the old one here.
    connect(&module, &ISwitchFileModule::environmentChanged, this, [&](EnvironmentSwitchFile::CPtr value) {
        seen = module.getEnvironmentSwitchFile();
        signalled = value;
    });
    module.detectEnvironmentSwitchFile(QString());
    QVERIFY(seen && seen != before);
    QCOMPARE(seen, signalled);
}

void tst_SwitchFileModule::valuesTravelThroughQueuedConnections()
{
    SwitchFileModule module;
    UpdateChannelSwitchFile::CPtr received;
    connect(
        &module,
        &ISwitchFileModule::updateChannelChanged,
        this,
        [&](UpdateChannelSwitchFile::CPtr value) { received = value; },
        Qt::QueuedConnection);
    module.detectUpdateChannelSwitchFile(QString());
    // Still unset, because queued delivery waits for the event loop, which the next line runs
    // until the value arrives or a timeout expires.
    QVERIFY(!received);
    QTRY_VERIFY(received);
    QCOMPARE(received, module.getUpdateChannelSwitchFile());
    // Lookup by name succeeds only for a registered type; the delivery above exercised just the
    // update channel type.
    QVERIFY(QMetaType::type("EnvironmentSwitchFile::CPtr") != QMetaType::UnknownType);
}

void tst_SwitchFileModule::pageReadsTheEnvironmentMap()
{
    SwitchFileModule module;
    const int index = module.metaObject()->indexOfProperty("environmentSwitchFile");
    QVERIFY(index >= 0);
    // A constant property has no change notification, so a QML binding to it won't refresh after a
    // later detection.
    QVERIFY(module.metaObject()->property(index).isConstant());
    const QVariantMap map = module.property("environmentSwitchFile").toMap();
    QCOMPARE(map.value(QStringLiteral("name")).toString(), QStringLiteral("Production"));
    // Any listed server URL passes, as only membership is checked.
    QVERIFY(Constants::eventServerUrls.contains(map.value(QStringLiteral("eventDispatcherUrl")).toUrl().toString()));
    QCOMPARE(map.value(QStringLiteral("clientServicesBaseUrl")).toUrl(),
        module.getEnvironmentSwitchFile()->getClientServicesBaseUrl());
}

// Creates a QCoreApplication, which gives the queued delivery test its event loop without needing
// a display.
QTEST_GUILESS_MAIN(tst_SwitchFileModule)
#include "tst_SwitchFileModule.moc"
