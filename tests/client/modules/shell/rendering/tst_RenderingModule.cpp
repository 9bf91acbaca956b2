/*
 * Checks how RenderingModule reads a stored settings value as the fall-back it reports: each row
 * puts a value under one key through SettingModule and compares the module's answer with the
 * expected text. Upper and mixed case come back in lower case, while the absent, empty, "opengl"
 * and "soft ware" rows give an empty string.
 */
#include "client/modules/shell/rendering/RenderingModule.h"

#include "client/modules/online/settings/SettingModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QPointer>
#include <QTest>

// The renderer fall-back as the user's settings store it.
class tst_RenderingModule : public QObject
{
    Q_OBJECT
private slots:
    void readsTheStoredFallback_data();
    void readsTheStoredFallback();
};

void tst_RenderingModule::readsTheStoredFallback_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("fallback");

    QTest::newRow("absent") << QVariant() << "";
    QTest::newRow("empty") << QVariant(QString()) << "";
    QTest::newRow("capitals") << QVariant("ANGLE") << "angle";
    QTest::newRow("mixed case") << QVariant("Software") << "software";
    QTest::newRow("opengl") << QVariant("opengl") << "";
    QTest::newRow("anything else") << QVariant("soft ware") << "";
}

void tst_RenderingModule::readsTheStoredFallback()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, fallback);
    QObject* registry = ModuleRegistry::instance().data();
    auto* settings = new SettingModule(registry);
    auto* module = new RenderingModule(registry);
    const QString key = QStringLiteral("RenderingFallback");
    // An invalid QVariant stands for no entry at all, so the key is removed; a value left by an
    // earlier run would otherwise be read.
    if (stored.isValid())
        settings->setValue(QSettings::UserScope, ISettingModule::MainApp, key, stored);
    else
        settings->removeValue(QSettings::UserScope, ISettingModule::MainApp, key);

    QCOMPARE(module->rendererFallback(), fallback);

    delete module;
    delete settings;
}

QTEST_MAIN(tst_RenderingModule)
#include "tst_RenderingModule.moc"
