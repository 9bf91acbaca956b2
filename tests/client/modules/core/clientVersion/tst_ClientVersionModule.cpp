/*
 * Checks the version data that the client offers to its web page, and where its switch file
 * details come from. The plain version tests use a module on its own and compare it with the build
 * macros. The switch file tests hang their modules under the shared ModuleRegistry instance, so
 * they must delete them again, or the next test would start with a filled registry.
 */
#include "client/modules/core/clientVersion/ClientVersionModule.h"

#include "ProductConfig.h"
#include "client/modules/online/switchFile/SwitchFileModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"

#include <QTemporaryDir>

#include <QMetaObject>
#include <QTest>

class tst_ClientVersionModule : public QObject
{
    Q_OBJECT

private slots:
    void propertiesComeFromTheBuild();
    void toStringFromThePage();
    void buildDescriptionAndDate();
    void switchFileInfoFollowsTheSwitchFileModule();
    void switchFileInfoNeedsTheSwitchFileModule();
};

void tst_ClientVersionModule::propertiesComeFromTheBuild()
{
    ClientVersionModule module;
    // A version such as "1.2.3" gives the parts 1, 2 and 3. The size is checked before the list is
    // indexed.
    const QStringList parts = QStringLiteral(ZK_CLIENT_VERSION).split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    QCOMPARE(module.property("major").toInt(), parts.at(0).toInt());
    QCOMPARE(module.property("minor").toInt(), parts.at(1).toInt());
    QCOMPARE(module.property("patch").toInt(), parts.at(2).toInt());
    QCOMPARE(module.property("buildId").toString(), QStringLiteral(ZK_CLIENT_BUILD_ID));
    // Constant means that the property announces no changes, so a page binding reads it once.
    QVERIFY(module.metaObject()->property(module.metaObject()->indexOfProperty("major")).isConstant());
}

void tst_ClientVersionModule::toStringFromThePage()
{
    ClientVersionModule module;
    // The page calls through the meta object, with or without the argument.
    QString plain;
    QVERIFY(QMetaObject::invokeMethod(&module, "toString", Q_RETURN_ARG(QString, plain)));
    QCOMPARE(plain, QStringLiteral(ZK_CLIENT_VERSION));
    QString withBuild;
    QVERIFY(QMetaObject::invokeMethod(&module, "toString", Q_RETURN_ARG(QString, withBuild), Q_ARG(bool, true)));
    QCOMPARE(withBuild, QStringLiteral(ZK_CLIENT_VERSION "." ZK_CLIENT_BUILD_ID));
    // Three version numbers and the build id make four parts, which also means that the build id
    // holds no dot.
    QCOMPARE(withBuild.split(QLatin1Char('.')).size(), 4);
}

void tst_ClientVersionModule::buildDescriptionAndDate()
{
    ClientVersionModule module;
    QVERIFY(!module.getBranch().isEmpty());
    QVERIFY(!module.getCommit().isEmpty());
    // The three-argument arg() fills the places in one pass, so a branch name that happens to
    // contain "%3" would not be expanded again.
    QCOMPARE(module.getBuildDescription(),
        QStringLiteral("%1 (%2@%3)").arg(module.getBuildId(), module.getBranch(), module.getCommit()));
    QVERIFY(module.getBuildDate().isValid());
    QVERIFY(module.getBuildDate() > QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
}

void tst_ClientVersionModule::switchFileInfoFollowsTheSwitchFileModule()
{
    auto* switchFiles = new SwitchFileModule;
    auto* module = new ClientVersionModule;
    // Being children of the registry is what lets the version module find the switch file module;
    // it is given no direct pointer.
    switchFiles->setParent(ModuleRegistry::instance().data());
    module->setParent(ModuleRegistry::instance().data());
    const auto info = [module] {
        QVariant value;
        // If the call by name fails, value stays invalid and toMap() gives an empty map, so the
        // comparison with expected() fails as well.
        if (!QMetaObject::invokeMethod(module, "getSwitchFileInfo", Q_RETURN_ARG(QVariant, value)))
            qWarning("getSwitchFileInfo cannot be called");
        return value.toMap();
    };
    // Asks the switch file module anew on each call, so that the expectation follows a later
    // detection and does not keep the first objects.
    const auto expected = [switchFiles] {
        const EnvironmentSwitchFile::CPtr environment = switchFiles->getEnvironmentSwitchFile();
        return QVariantMap { { QStringLiteral("updateChannel"), switchFiles->getUpdateChannelSwitchFile()->getName() },
            { QStringLiteral("environment"), environment->getName() },
            { QStringLiteral("storeUrl"), environment->getWebsiteUrl().toDisplayString() },
            { QStringLiteral("apiUrl"), environment->getClientServicesBaseUrl().toDisplayString() } };
    };
    QCOMPARE(info(), expected());
    QCOMPARE(info().value(QStringLiteral("environment")).toString(), QStringLiteral("Production"));
    QCOMPARE(info().value(QStringLiteral("updateChannel")).toString(), QStringLiteral("Final"));
    // The closing slash matters for a base URL: resolving a relative path against ".../v1" would
    // replace "v1", while ".../v1/" keeps it.
    QVERIFY(info().value(QStringLiteral("apiUrl")).toString().endsWith(QLatin1String("/api/v1/")));

    // A detection replaces the objects; the next call reads the new ones.
    const EnvironmentSwitchFile::CPtr before = switchFiles->getEnvironmentSwitchFile();
    QTemporaryDir folder;
    // The folder is new and empty, so the path names a file that does not exist, and the detection
    // still has to supply an object.
    switchFiles->detectEnvironmentSwitchFile(folder.filePath(QStringLiteral("missing.txt")));
    QVERIFY(switchFiles->getEnvironmentSwitchFile() != before);
    QCOMPARE(info(), expected());
    // Deleting a QObject also takes it out of its parent. The registry is then free of both
    // modules, which the next test relies on.
    delete module;
    delete switchFiles;
}

void tst_ClientVersionModule::switchFileInfoNeedsTheSwitchFileModule()
{
    auto* module = new ClientVersionModule;
    module->setParent(ModuleRegistry::instance().data());
    try {
        // The direct call lets the exception reach the catch block. It must not run through
        // invokeMethod(), as Qt does not support exceptions passing through its call mechanism.
        module->getSwitchFileInfo();
        QFAIL("no exception");
    } catch (const Exception& error) {
        QCOMPARE(error.typeName(), QStringLiteral("Exceptions::ModuleNotFound"));
    }
    delete module;
}

QTEST_GUILESS_MAIN(tst_ClientVersionModule)
#include "tst_ClientVersionModule.moc"
