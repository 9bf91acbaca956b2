/*
 * Checks how a module gets its name from its class name and how it finds the registry it belongs
 * to. The naming rule is tested on plain strings first and then through real objects, including
 * calls by method name through the meta-object. The registry tests parent modules to the shared
 * ModuleRegistry instance, which then owns them, while a module placed elsewhere must throw.
 */
#include "shared/module/Module.h"

#include "tests/shared/module/TestModules.h"
#include "shared/module/ModuleRegistry.h"

#include <QTest>

class tst_Module : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void className();
    void moduleNameRule_data();
    void moduleNameRule();
    void moduleNameOfObject();
    void registryOfModule();
    void moduleOutsideRegistryThrows_data();
    void moduleOutsideRegistryThrows();
};

// The registry instance outlives a single test function, so a module parented to it would
// otherwise still be registered when the next one runs.
void tst_Module::cleanup()
{
    qDeleteAll(ModuleRegistry::instance()->children());
}

void tst_Module::className()
{
    Tests::Nested::DummyWidgetImplementation widget;
    QCOMPARE(widget.getClassName(), QStringLiteral("Tests::Nested::DummyWidgetImplementation"));
    // The page calls it as an invokable.
    QString name;
    // The call fails at run time if the method is not invokable, even though the direct C++ call
    // above compiles.
    QVERIFY(QMetaObject::invokeMethod(&widget, "getClassName", Q_RETURN_ARG(QString, name)));
    QCOMPARE(name, QStringLiteral("Tests::Nested::DummyWidgetImplementation"));
    const SampleModule sample;
    QCOMPARE(sample.getClassName(), QStringLiteral("SampleModule"));
}

// The rule keeps what follows the last "::", then drops one leading Dummy and one trailing
// Implementation, matching case. For example, "Tests::DummyWidgetImplementation" becomes
// "DummyWidgetImplementation" and then "Widget".
void tst_Module::moduleNameRule_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("moduleName");

    QTest::newRow("namespaced") << "Modules::Locale::LocaleModule"
                                << "LocaleModule";
    QTest::newRow("plain") << "CommandLineModule"
                           << "CommandLineModule";
    QTest::newRow("leading Dummy") << "DummyGameManagerModule"
                                   << "GameManagerModule";
    QTest::newRow("trailing Implementation") << "GameManagerModuleImplementation"
                                             << "GameManagerModule";
    QTest::newRow("both") << "Tests::DummyWidgetImplementation"
                          << "Widget";
    // A name made up of nothing but the dropped words gives an empty module name, not the original
    // one.
    QTest::newRow("Dummy alone") << "Dummy"
                                 << "";
    QTest::newRow("Implementation alone") << "Implementation"
                                          << "";
    QTest::newRow("Dummy then Implementation") << "DummyImplementation"
                                               << "";
    QTest::newRow("Dummy dropped once") << "DummyDummyModule"
                                        << "DummyModule";
    QTest::newRow("Implementation dropped once") << "ModuleImplementationImplementation"
                                                 << "ModuleImplementation";
    QTest::newRow("case-sensitive") << "dummyModuleimplementation"
                                    << "dummyModuleimplementation";
    QTest::newRow("Implementation inside") << "ImplementationModule"
                                           << "ImplementationModule";
    QTest::newRow("Dummy at the end") << "ModuleDummy"
                                      << "ModuleDummy";
    // The namespaces are cut off first, so a namespace called Dummy or Implementation has no
    // effect.
    QTest::newRow("only the last part") << "Dummy::Implementation::Module"
                                        << "Module";
    QTest::newRow("empty last part") << "Outer::"
                                     << "";
}

void tst_Module::moduleNameRule()
{
    QFETCH(QString, className);
    QFETCH(QString, moduleName);
    QCOMPARE(Module::moduleNameOf(className), moduleName);
}

void tst_Module::moduleNameOfObject()
{
    Tests::Nested::DummyWidgetImplementation widget;
    QString name;
    // The page calls it as an invokable.
    QVERIFY(QMetaObject::invokeMethod(&widget, "getModuleName", Q_RETURN_ARG(QString, name)));
    QCOMPARE(name, QStringLiteral("Widget"));
    // The most derived class decides the name, not SampleModule, from which it inherits.
    QCOMPARE(DerivedSampleModule().getModuleName(), QStringLiteral("DerivedSampleModule"));
}

void tst_Module::registryOfModule()
{
    auto* module = new SampleModule();
    // The parent is set after construction and is still found. It also takes ownership, so the
    // test does not delete the module.
    module->setParent(ModuleRegistry::instance().data());
    QCOMPARE(module->getModuleRegistry(), ModuleRegistry::instance().data());
    // Both ways to another module give the same object.
    QCOMPARE(module->getModuleRegistry()->getModule<ISampleModule>(),
        ModuleRegistry::instance()->getModule<ISampleModule>());
}

// The rows hold a word for each kind of parent, because the parent objects themselves are created
// in the test function for each row.
void tst_Module::moduleOutsideRegistryThrows_data()
{
    QTest::addColumn<QString>("parentKind");
    QTest::newRow("no parent") << "none";
    QTest::newRow("plain object parent") << "object";
    QTest::newRow("module parent") << "module";
}

void tst_Module::moduleOutsideRegistryThrows()
{
    QFETCH(QString, parentKind);

    QObject plainParent;
    auto* moduleParent = new SampleModule();
    // This parent is itself in the registry, yet a module below it must still throw: having the
    // registry further up the parent chain is not enough.
    moduleParent->setParent(ModuleRegistry::instance().data());
    QObject* parent = nullptr;
    if (parentKind == QLatin1String("object"))
        parent = &plainParent;
    else if (parentKind == QLatin1String("module"))
        parent = moduleParent;

    auto* widget = new Tests::Nested::DummyWidgetImplementation(parent);
    // Set before the call that throws, because the exception reports the object's name along with
    // its class.
    widget->setObjectName(QStringLiteral("widget"));
    try {
        widget->getModuleRegistry();
        QFAIL("no exception");
    } catch (const Exceptions::ModuleRegistryNotFound& error) {
        QCOMPARE(error.message(),
            QStringLiteral("Could not find ModuleRegistry for Tests::Nested::DummyWidgetImplementation"));
        // The error also has to count as a missing dependency, so that code handling that broader
        // kind recognises it.
        QVERIFY(error.inherits(Exceptions::Dependency::Missing::staticMetaObject));
        QCOMPARE(error.objectClass(), QStringLiteral("Tests::Nested::DummyWidgetImplementation"));
        QCOMPARE(error.objectName(), QStringLiteral("widget"));
    }
    // Without a parent nobody else owns the widget. In the other rows it is deleted together with
    // its parent.
    if (!parent)
        delete widget;
}

QTEST_GUILESS_MAIN(tst_Module)
#include "tst_Module.moc"
