/*
 * Checks the version data that the client offers to its web page against the build macros in
 * ProductConfig.h. Every test makes its own module, so no state passes between them, and the calls
 * that a page would make go through the Qt meta object by name.
 */
#include "client/modules/clientVersion/ClientVersionModule.h"

#include "ProductConfig.h"

#include <QMetaObject>
#include <QtTest>

class tst_ClientVersionModule : public QObject
{
    Q_OBJECT

private slots:
    void propertiesComeFromTheBuild();
    void toStringFromThePage();
    void buildDescriptionAndDate();
    void switchFileInfoWithoutSwitchFiles();
};

void tst_ClientVersionModule::propertiesComeFromTheBuild()
{
    ClientVersionModule module;
    // The comparisons below index this list, so the size check has to come first: a version such
    // as "1.2.3" splits into exactly three parts.
    const QStringList parts = QStringLiteral(ZK_CLIENT_VERSION).split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    QCOMPARE(module.property("major").toInt(), parts.at(0).toInt());
    QCOMPARE(module.property("minor").toInt(), parts.at(1).toInt());
    QCOMPARE(module.property("patch").toInt(), parts.at(2).toInt());
    QCOMPARE(module.property("buildId").toString(), QStringLiteral(ZK_CLIENT_BUILD_ID));
    // A constant property has no change signal, so a page may read it once and keep the value.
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
    QCOMPARE(withBuild.split(QLatin1Char('.')).size(), 4);
}

void tst_ClientVersionModule::buildDescriptionAndDate()
{
    ClientVersionModule module;
    QVERIFY(!module.getBranch().isEmpty());
    QVERIFY(!module.getCommit().isEmpty());
    QCOMPARE(module.getBuildDescription(),
        QStringLiteral("%1 (%2@%3)").arg(module.getBuildId(), module.getBranch(), module.getCommit()));
    QVERIFY(module.getBuildDate().isValid());
    // A fixed lower bound catches a date that is valid but was never filled in properly, such as
    // the 1970 epoch.
    QVERIFY(module.getBuildDate() > QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
}

void tst_ClientVersionModule::switchFileInfoWithoutSwitchFiles()
{
    ClientVersionModule module;
    QVariant info;
    QVERIFY(QMetaObject::invokeMethod(&module, "getSwitchFileInfo", Q_RETURN_ARG(QVariant, info)));
    const QVariantMap map = info.toMap();
    // QVariantMap keeps its keys sorted, so the expected list has to be in alphabetical order. The
    // outer parentheses keep the commas of the braced list from splitting the macro's arguments.
    QCOMPARE(map.keys(),
        (QStringList { QStringLiteral("apiUrl"),
            QStringLiteral("environment"),
            QStringLiteral("storeUrl"),
            QStringLiteral("updateChannel") }));
    QCOMPARE(map.value(QStringLiteral("updateChannel")).toString(), QStringLiteral("Final"));
    QCOMPARE(map.value(QStringLiteral("environment")).toString(), QStringLiteral("Production"));
}

QTEST_GUILESS_MAIN(tst_ClientVersionModule)
#include "tst_ClientVersionModule.moc"
