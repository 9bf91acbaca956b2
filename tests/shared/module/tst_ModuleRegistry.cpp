/*
 * Checks how modules are looked up by type in the one ModuleRegistry of a process. The tests
 * parent modules to the registry through add, then ask getModule for an interface, a class or a
 * type nobody registered; the order of the add calls decides which of several matches comes back.
 * They share the registry that lives alongside the application object in main. What becomes of it
 * when that object goes away is seen in a child process, which prints its findings for the parent
 * to compare.
 */
#include "shared/module/ModuleRegistry.h"

#include "tests/common/ChildProcess.h"
#include "tests/shared/module/TestModules.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <cstdio>
#include <thread>

namespace {

// A child: the registry's life across the application object's.
int runLifetimeChild(int argc, char** argv)
{
    // Asked for before there is an application object, so that the check below can show that
    // creating one does not bring a second registry.
    QSharedPointer<ModuleRegistry> held = ModuleRegistry::instance();
    const QWeakPointer<ModuleRegistry> first = held;
    // Turns null when the module is deleted, so it witnesses the deletion without owning anything.
    QPointer<Module> module;
    {
        QCoreApplication application(argc, argv);
        std::printf("same before and during: %d\n", int(ModuleRegistry::instance() == held));
        module = new SampleModule();
        module->setParent(held.data());
    }
    // The application object is gone: the registry lives on only while somebody else holds it.
    std::printf("kept by its holder: %d\n", int(!first.isNull() && !module.isNull()));
    // Drops the last strong reference. The module is a QObject child of the registry, so its
    // QPointer must turn null together with the weak pointer.
    held.reset();
    std::printf("deleted with its modules: %d\n", int(first.isNull() && module.isNull()));

    QCoreApplication application(argc, argv);
    const QSharedPointer<ModuleRegistry> after = ModuleRegistry::instance();
    std::printf("new empty registry: %d\n", int(after && after->children().isEmpty()));
    std::fflush(stdout);
    return 0;
}

}

class tst_ModuleRegistry : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void instanceIsOneObject();
    void instanceFromAnotherThread();
    void findsModuleByInterface();
    void findsDerivedClass();
    void firstCreatedWins();
    void grandchildIsNotFound();
    void missingModuleThrows();
    void newRegistryAfterApplicationEnds();

private:
    // The shared pointer is a temporary: the raw pointer stays valid because the registry is also
    // held while main's application object exists.
    ModuleRegistry* registry() { return ModuleRegistry::instance().data(); }
    // Without a parent, modules join the registry's children in call order, and the earliest match
    // wins a lookup. With one, the module sits a level deeper.
    template <typename T> T* add(QObject* parent = nullptr)
    {
        // Modules are created without a parent and then handed to the registry, as the start sequence does.
        auto* module = new T();
        module->setParent(parent ? parent : registry());
        return module;
    }
};

void tst_ModuleRegistry::cleanup()
{
    qDeleteAll(registry()->children());
}

void tst_ModuleRegistry::instanceIsOneObject()
{
    const QSharedPointer<ModuleRegistry> first = ModuleRegistry::instance();
    QVERIFY(first);
    QCOMPARE(ModuleRegistry::instance(), first);
    QVERIFY(!first->parent());
}

void tst_ModuleRegistry::instanceFromAnotherThread()
{
    const QSharedPointer<ModuleRegistry> here = ModuleRegistry::instance();
    QSharedPointer<ModuleRegistry> there;
    std::thread thread([&there] { there = ModuleRegistry::instance(); });
    thread.join();
    QCOMPARE(there, here);
}

void tst_ModuleRegistry::findsModuleByInterface()
{
    auto* other = add<Tests::Nested::DummyWidgetImplementation>();
    auto* sample = add<SampleModule>();
    QCOMPARE(registry()->getModule<ISampleModule>(), sample);
    QCOMPARE(registry()->getModule<SampleModule>(), sample);
    QCOMPARE(registry()->getModule<ISampleModule>()->sample(), QStringLiteral("sample"));
    QCOMPARE(registry()->getModule<Tests::Nested::DummyWidgetImplementation>(), other);
    // Any module is a Module: the first one created.
    QCOMPARE(registry()->getModule<Module>(), other);
}

void tst_ModuleRegistry::findsDerivedClass()
{
    // The only object here is of the derived class, so a lookup that compared exact classes would
    // throw.
    auto* derived = add<DerivedSampleModule>();
    QCOMPARE(registry()->getModule<ISampleModule>(), derived);
    QCOMPARE(registry()->getModule<SampleModule>(), derived);
}

void tst_ModuleRegistry::firstCreatedWins()
{
    auto* first = add<SampleModule>();
    first->setObjectName(QStringLiteral("first"));
    auto* second = add<DerivedSampleModule>();
    second->setObjectName(QStringLiteral("second"));
    QCOMPARE(registry()->getModule<ISampleModule>(), first);
    // The first module comes earlier but is only a SampleModule, so this lookup has to pass over
    // it.
    QCOMPARE(registry()->getModule<DerivedSampleModule>(), second);

    // A destroyed QObject leaves its parent's list of children, so the next lookup gets to the
    // second module.
    delete first;
    QCOMPARE(registry()->getModule<ISampleModule>(), second);
}

void tst_ModuleRegistry::grandchildIsNotFound()
{
    auto* parentModule = add<Tests::Nested::DummyWidgetImplementation>();
    add<SampleModule>(parentModule);
    QVERIFY_EXCEPTION_THROWN(registry()->getModule<ISampleModule>(), Exceptions::ModuleNotFound);
}

void tst_ModuleRegistry::missingModuleThrows()
{
    // With one module present, the exception must come from the type not matching rather than from
    // an empty registry.
    add<SampleModule>();
    try {
        registry()->getModule<Tests::IOtherModule>();
        QFAIL("no exception");
    } catch (const Exceptions::ModuleNotFound& error) {
        QCOMPARE(error.message(), QStringLiteral("Could not find module of type: Tests::IOtherModule"));
        QCOMPARE(error.typeName(), QStringLiteral("Exceptions::ModuleNotFound"));
        QVERIFY(error.inherits(Exceptions::Dependency::Missing::staticMetaObject));
        QCOMPARE(error.objectClass(), QStringLiteral("ModuleRegistry"));
        QVERIFY2(error.function().contains(QLatin1String("ModuleRegistry::getModule")), qPrintable(error.function()));
        QVERIFY2(error.function().contains(QLatin1String("Tests::IOtherModule")), qPrintable(error.function()));
        // getModule is a template, so the throw is located in the header.
        QVERIFY2(error.file().endsWith(QLatin1String("module/ModuleRegistry.h")), qPrintable(error.file()));
        QVERIFY(error.line() > 0);
    }
}

void tst_ModuleRegistry::newRegistryAfterApplicationEnds()
{
    // Needs a process of its own: the application object here must outlive the tests, and Qt
    // allows one at a time.
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("lifetime"));
    QVERIFY2(child.succeeded(), child.report().constData());
    QCOMPARE(QString::fromUtf8(child.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        QStringList({ "same before and during: 1",
            "kept by its holder: 1",
            "deleted with its modules: 1",
            "new empty registry: 1" }));
}

int main(int argc, char** argv)
{
    // Must come before the application object, since runLifetimeChild starts without one and then
    // creates two in turn. No value means an ordinary test run.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "lifetime", runLifetimeChild } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_ModuleRegistry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ModuleRegistry.moc"
