#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/Exception.h"
#include "shared/exceptions/InternalError.h"

#include <QMetaType>
#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <typeinfo>

namespace Tests {

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void fired(int value);
};

class Worker : public QObject
{
    Q_OBJECT
public:
    int throwLine = 0;

public slots:
    void onFired(int)
    {
        throwLine = __LINE__ + 1;
        throw Exceptions::InternalError(QStringLiteral("slot failed"), this, sender(), senderSignalIndex(), ZK_SITE);
    }
};

// A plain class throwing with itself as thrower: no object information can be recorded.
class PlainThrower
{
public:
    Exceptions::InternalError make() const { return Exceptions::InternalError(QStringLiteral("plain"), this, ZK_SITE); }
};

// An exception class with a field of its own, written after the pattern every such class follows.
class PathError : public Exception
{
    ZK_EXCEPTION_BODY(Tests::PathError)
public:
    PathError() = default;
    PathError(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QString& path)
        : Exception(message, thrower, function, file, line)
        , m_path(path)
    {
    }
    QString path() const { return m_path; }
    QVariantMap toVariantMap() const override
    {
        QVariantMap map = Exception::toVariantMap();
        map.insert(QStringLiteral("path"), m_path);
        return map;
    }
    QString details() const override
    {
        return QStringLiteral("path: %1").arg(m_path) + QLatin1Char('\n') + Exception::details();
    }

private:
    QString m_path;
};

// A field kept under the key of the throw site's file, as the file errors keep the path they are about.
class FileError : public PathError
{
    ZK_EXCEPTION(Tests::FileError, PathError)
public:
    QVariantMap toVariantMap() const override
    {
        QVariantMap map = Exception::toVariantMap();
        map.insert(QStringLiteral("file"), path());
        return map;
    }
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Tests::PathError)
Q_DECLARE_METATYPE(const QMetaObject*)
ZK_DEFINE_EXCEPTION(Tests::PathError, Exception, TestsPathError)
ZK_DECLARE_EXCEPTION_METATYPE(Tests::FileError)
ZK_DEFINE_EXCEPTION(Tests::FileError, Tests::PathError, TestsFileError)

namespace {

const char* const site = "void Tests::run()";
const char* const siteFile = "src/run.cpp";
constexpr quint64 siteLine = 42;

Exceptions::InternalError makeFarAway()
{
    return Exceptions::InternalError(QStringLiteral("far"), nullptr, ZK_SITE);
}

}

class tst_Exception : public QObject
{
    Q_OBJECT

private slots:
    void throwSiteFields();
    void plainThrowerRecordsNoObject();
    void slotThrowerRecordsSignal();
    void details_data();
    void details();
    void toStringForms();
    void toStringRendersCauseChain();
    void variantMapHasTwelveKeys();
    void variantMapOfCause();
    void fieldClassAddsKeyAndDetails();
    void peerMapLeavesTheThrowSiteOut();
    void stackTrace();
    void copyKeepsOrigin();
    void nestedExceptionIsOwnedClone();
    void whatGivesMessage();
    void keepsTypeThroughVariant_data();
    void keepsTypeThroughVariant();
    void fromVariantOfOtherValues_data();
    void fromVariantOfOtherValues();
    void metaObjectNames_data();
    void metaObjectNames();
    void inherits_data();
    void inherits();
};

void tst_Exception::throwSiteFields()
{
    QObject thrower;
    thrower.setObjectName(QStringLiteral("loader"));
    const int line = __LINE__ + 1;
    const Exceptions::InternalError error(QStringLiteral("boom"), &thrower, ZK_SITE);

    QCOMPARE(error.message(), QStringLiteral("boom"));
    QVERIFY2(error.function().contains(QLatin1String("throwSiteFields")), qPrintable(error.function()));
    QCOMPARE(error.file(), QString::fromUtf8(__FILE__));
    QCOMPARE(error.line(), quint64(line));
    QCOMPARE(error.objectName(), QStringLiteral("loader"));
    QCOMPARE(error.objectClass(), QStringLiteral("QObject"));
    QVERIFY(error.senderObjectName().isEmpty());
    QVERIFY(error.senderClass().isEmpty());
    QVERIFY(error.senderSignal().isEmpty());
    QVERIFY(!error.nestedException());
    QCOMPARE(error.typeName(), QStringLiteral("Exceptions::InternalError"));

    const Exceptions::InternalError withoutThrower(QStringLiteral("boom"), nullptr, ZK_SITE);
    QVERIFY(withoutThrower.objectName().isEmpty());
    QVERIFY(withoutThrower.objectClass().isEmpty());

    const Exception empty;
    QVERIFY(empty.message().isEmpty());
    QVERIFY(empty.function().isEmpty());
    QCOMPARE(empty.line(), quint64(0));
    QVERIFY(empty.stackTrace().isEmpty());
}

void tst_Exception::plainThrowerRecordsNoObject()
{
    const Tests::PlainThrower thrower;
    const Exceptions::InternalError error = thrower.make();
    QCOMPARE(error.message(), QStringLiteral("plain"));
    QVERIFY(error.function().contains(QLatin1String("PlainThrower::make")));
    QVERIFY(error.objectName().isEmpty());
    QVERIFY(error.objectClass().isEmpty());
}

void tst_Exception::slotThrowerRecordsSignal()
{
    Tests::Emitter emitter;
    emitter.setObjectName(QStringLiteral("emitter"));
    Tests::Worker worker;
    worker.setObjectName(QStringLiteral("worker"));
    connect(&emitter, &Tests::Emitter::fired, &worker, &Tests::Worker::onFired);

    try {
        emit emitter.fired(7);
        QFAIL("the slot did not throw");
    } catch (const Exceptions::InternalError& error) {
        QCOMPARE(error.objectName(), QStringLiteral("worker"));
        QCOMPARE(error.objectClass(), QStringLiteral("Tests::Worker"));
        QCOMPARE(error.senderObjectName(), QStringLiteral("emitter"));
        QCOMPARE(error.senderClass(), QStringLiteral("Tests::Emitter"));
        QCOMPARE(error.senderSignal(), QStringLiteral("fired(int)"));
        QCOMPARE(error.line(), quint64(worker.throwLine));
        QVERIFY(error.details().endsWith(
            QStringLiteral("\ntriggered by signal Tests::Emitter::fired(int) from QObject 'emitter'")));
    }
}

void tst_Exception::details_data()
{
    QTest::addColumn<QString>("throwerName");
    QTest::addColumn<bool>("withThrower");
    QTest::addColumn<bool>("withSender");
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<bool>("validSignal");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no thrower") << QString() << false << false << QString() << false << site
                                << "in void Tests::run() [src/run.cpp:42]";
    QTest::newRow("thrower without name")
        << QString() << true << false << QString() << false << site << "in void Tests::run() [src/run.cpp:42]";
    QTest::newRow("named thrower") << "loader" << true << false << QString() << false << site
                                   << "in void Tests::run() (object 'loader') [src/run.cpp:42]";
    QTest::newRow("empty function") << QString() << false << false << QString() << false << QString()
                                    << "in  [src/run.cpp:42]";
    QTest::newRow("named sender") << "loader" << true << true << "emitter" << true << site
                                  << "in void Tests::run() (object 'loader') [src/run.cpp:42]\n"
                                     "triggered by signal Tests::Emitter::fired(int) from QObject 'emitter'";
    QTest::newRow("unnamed sender") << QString() << true << true << QString() << true << site
                                    << "in void Tests::run() [src/run.cpp:42]\n"
                                       "triggered by signal Tests::Emitter::fired(int)";
    // The sender's class is known even without a signal, so the line is still written.
    QTest::newRow("sender without signal") << QString() << true << true << QString() << false << site
                                           << "in void Tests::run() [src/run.cpp:42]\n"
                                              "triggered by signal Tests::Emitter::";
}

void tst_Exception::details()
{
    QFETCH(QString, throwerName);
    QFETCH(bool, withThrower);
    QFETCH(bool, withSender);
    QFETCH(QString, senderName);
    QFETCH(bool, validSignal);
    QFETCH(QString, function);
    QFETCH(QString, expected);

    QObject thrower;
    thrower.setObjectName(throwerName);
    Tests::Emitter sender;
    sender.setObjectName(senderName);
    const int signalIndex = validSignal ? Tests::Emitter::staticMetaObject.indexOfSignal("fired(int)") : -1;
    const QByteArray functionText = function.toUtf8();

    const Exception error(QStringLiteral("failed"),
        withThrower ? &thrower : nullptr,
        withSender ? &sender : nullptr,
        signalIndex,
        functionText.constData(),
        siteFile,
        siteLine);
    QCOMPARE(error.details(), expected);
}

void tst_Exception::toStringForms()
{
    const Exceptions::InternalError error(QStringLiteral("disk full"), nullptr, site, siteFile, siteLine);
    const QString head = QStringLiteral("Exceptions::InternalError: disk full\nin void Tests::run() [src/run.cpp:42]");

    QCOMPARE(error.toString(false, false), head);
    QCOMPARE(error.toString(false, true), head);
    QVERIFY(!error.stackTrace().isEmpty());
    QCOMPARE(error.toString(true, false),
        head + QStringLiteral("\nStacktrace:\n\t") + error.stackTrace().join(QStringLiteral("\n\t")));
    QCOMPARE(error.toString(), error.toString(true, true));
}

void tst_Exception::toStringRendersCauseChain()
{
    const Exceptions::ModuleNotFound root(QStringLiteral("root cause"), nullptr, "void a()", "a.cpp", 1);
    Exceptions::Dependency::Missing middle(QStringLiteral("middle"), nullptr, "void b()", "b.cpp", 2);
    middle.setNestedException(root);
    Exceptions::InternalError top(QStringLiteral("top"), nullptr, "void c()", "c.cpp", 3);
    top.setNestedException(middle);

    QCOMPARE(top.toString(false, true),
        QStringLiteral("Exceptions::InternalError: top\nin void c() [c.cpp:3]\n"
                       "caused by exception: Exceptions::Dependency::Missing: middle\nin void b() [b.cpp:2]\n"
                       "caused by exception: Exceptions::ModuleNotFound: root cause\nin void a() [a.cpp:1]"));
    QCOMPARE(top.toString(false, false), QStringLiteral("Exceptions::InternalError: top\nin void c() [c.cpp:3]"));

    const QString withStacks = top.toString(true, true);
    QCOMPARE(withStacks.count(QStringLiteral("Stacktrace:\n\t")), 3);
    QVERIFY(withStacks.contains(QStringLiteral("\ncaused by exception: Exceptions::ModuleNotFound: root cause\n")));
}

void tst_Exception::variantMapHasTwelveKeys()
{
    QObject thrower;
    thrower.setObjectName(QStringLiteral("loader"));
    Tests::Emitter sender;
    sender.setObjectName(QStringLiteral("emitter"));
    const int signalIndex = Tests::Emitter::staticMetaObject.indexOfSignal("fired(int)");
    const Exceptions::ModuleNotFound error(
        QStringLiteral("gone"), &thrower, &sender, signalIndex, site, siteFile, siteLine);

    const QVariantMap map = error.toVariantMap();
    QStringList keys = map.keys();
    keys.sort();
    QStringList expectedKeys = { "type",
        "message",
        "function",
        "file",
        "line",
        "stacktrace",
        "objectName",
        "objectClass",
        "senderObjectName",
        "senderClass",
        "senderSignal",
        "nestedException" };
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);

    QCOMPARE(map.value("type").toString(), QStringLiteral("Exceptions::ModuleNotFound"));
    QCOMPARE(map.value("message").toString(), QStringLiteral("gone"));
    QCOMPARE(map.value("function").toString(), QString::fromLatin1(site));
    QCOMPARE(map.value("file").toString(), QString::fromLatin1(siteFile));
    QCOMPARE(map.value("line").userType(), int(QMetaType::ULongLong));
    QCOMPARE(map.value("line").toULongLong(), siteLine);
    QCOMPARE(map.value("stacktrace").toStringList(), error.stackTrace());
    QCOMPARE(map.value("objectName").toString(), QStringLiteral("loader"));
    QCOMPARE(map.value("objectClass").toString(), QStringLiteral("QObject"));
    QCOMPARE(map.value("senderObjectName").toString(), QStringLiteral("emitter"));
    QCOMPARE(map.value("senderClass").toString(), QStringLiteral("Tests::Emitter"));
    QCOMPARE(map.value("senderSignal").toString(), QStringLiteral("fired(int)"));

    // Without a cause the entry is an empty text: neither absent nor null.
    const QVariant nested = map.value("nestedException");
    QCOMPARE(nested.userType(), int(QMetaType::QString));
    QVERIFY(nested.toString().isEmpty());
}

void tst_Exception::variantMapOfCause()
{
    Exceptions::InternalError cause(QStringLiteral("inner"), nullptr, site, siteFile, siteLine);
    cause.setNestedException(Exceptions::ModuleNotFound(QStringLiteral("innermost"), nullptr, ZK_SITE));
    Exceptions::Dependency::Destroyed error(QStringLiteral("outer"), nullptr, ZK_SITE);
    error.setNestedException(cause);

    const QVariantMap map = error.toVariantMap();
    QCOMPARE(map.value("type").toString(), QStringLiteral("Exceptions::Dependency::Destroyed"));
    const QVariantMap inner = map.value("nestedException").toMap();
    QCOMPARE(inner, cause.toVariantMap());
    QCOMPARE(inner.value("type").toString(), QStringLiteral("Exceptions::InternalError"));
    QCOMPARE(inner.value("nestedException").toMap().value("message").toString(), QStringLiteral("innermost"));
}

void tst_Exception::peerMapLeavesTheThrowSiteOut()
{
    Tests::FileError cause(QStringLiteral("inner"), nullptr, site, siteFile, siteLine, QStringLiteral("/games/a.pak"));
    cause.setNestedException(Exceptions::ModuleNotFound(QStringLiteral("innermost"), nullptr, ZK_SITE));
    Tests::PathError error(QStringLiteral("outer"), nullptr, ZK_SITE, QStringLiteral("/games/b.pak"));
    error.setNestedException(cause);

    // Each level is the full map without the throw site and the stack, its fields kept.
    const QStringList internals = { "function", "file", "line", "stacktrace" };
    QVariantMap full = error.toVariantMap();
    QVariantMap peer = error.toPeerVariantMap();
    for (int level = 0; level < 3; ++level) {
        const QVariantMap fullCause = full.value("nestedException").toMap();
        const QVariantMap peerCause = peer.value("nestedException").toMap();
        full.remove("nestedException");
        peer.remove("nestedException");
        for (const QString& key : internals) {
            if (!(level == 1 && key == "file"))
                full.remove(key);
        }
        QCOMPARE(peer, full);
        full = fullCause;
        peer = peerCause;
    }
    QVERIFY(peer.isEmpty());
    QCOMPARE(cause.toPeerVariantMap().value("file").toString(), QStringLiteral("/games/a.pak"));
    QCOMPARE(error.toPeerVariantMap().value("path").toString(), QStringLiteral("/games/b.pak"));
    // The text of a missing cause stays as it is.
    QCOMPARE(Exceptions::InternalError(QStringLiteral("alone"), nullptr, ZK_SITE)
                 .toPeerVariantMap()
                 .value("nestedException")
                 .userType(),
        int(QMetaType::QString));
}

void tst_Exception::fieldClassAddsKeyAndDetails()
{
    const Tests::PathError error(QStringLiteral("cannot read"), nullptr, site, siteFile, siteLine, "/games/a.pak");

    const QVariantMap map = error.toVariantMap();
    QCOMPARE(map.size(), 13);
    QCOMPARE(map.value("path").toString(), QStringLiteral("/games/a.pak"));
    QCOMPARE(map.value("type").toString(), QStringLiteral("Tests::PathError"));
    QCOMPARE(error.details(), QStringLiteral("path: /games/a.pak\nin void Tests::run() [src/run.cpp:42]"));
    QCOMPARE(error.toString(false, false),
        QStringLiteral("Tests::PathError: cannot read\npath: /games/a.pak\nin void Tests::run() [src/run.cpp:42]"));
}

void tst_Exception::stackTrace()
{
    const Exceptions::InternalError error(QStringLiteral("trace"), nullptr, ZK_SITE);
    const QStringList frames = error.stackTrace();
    QVERIFY(!frames.isEmpty());

    const QRegularExpression entry(QStringLiteral("^.+:0x[0-9a-f]{%1}$").arg(sizeof(void*) * 2));
    for (const QString& frame : frames)
        QVERIFY2(entry.match(frame).hasMatch(), qPrintable(frame));
    // The capture itself is not recorded; the code that threw is.
    QVERIFY2(!frames.first().contains(QLatin1String("StackTrace::")), qPrintable(frames.first()));
    const auto thisFunction = std::find_if(frames.cbegin(), frames.cend(), [](const QString& frame) {
        return frame.startsWith(QLatin1String("tst_Exception::stackTrace"));
    });
    QVERIFY2(thisFunction != frames.cend(), qPrintable(frames.join('\n')));
}

void tst_Exception::copyKeepsOrigin()
{
    const Exceptions::InternalError original = makeFarAway();
    const Exceptions::InternalError copy(original);
    QCOMPARE(copy.stackTrace(), original.stackTrace());
    QCOMPARE(copy.file(), original.file());
    QCOMPARE(copy.line(), original.line());
    QCOMPARE(copy.function(), original.function());
    QVERIFY(copy.function().contains(QLatin1String("makeFarAway")));

    Exceptions::InternalError assigned(QStringLiteral("other"), nullptr, site, siteFile, siteLine);
    assigned = original;
    QCOMPARE(assigned.message(), QStringLiteral("far"));
    QCOMPARE(assigned.line(), original.line());
    QCOMPARE(assigned.stackTrace(), original.stackTrace());
}

void tst_Exception::nestedExceptionIsOwnedClone()
{
    Exceptions::InternalError error(QStringLiteral("outer"), nullptr, ZK_SITE);
    {
        const Exceptions::ModuleNotFound cause(QStringLiteral("first"), nullptr, ZK_SITE);
        error.setNestedException(cause);
    }
    QVERIFY(error.nestedException());
    QCOMPARE(error.nestedException()->typeName(), QStringLiteral("Exceptions::ModuleNotFound"));
    QCOMPARE(error.nestedException()->message(), QStringLiteral("first"));

    error.setNestedException(Exceptions::InternalError(QStringLiteral("second"), nullptr, ZK_SITE));
    QCOMPARE(error.nestedException()->message(), QStringLiteral("second"));

    const Exceptions::InternalError copy(error);
    QVERIFY(copy.nestedException() != error.nestedException());
    QCOMPARE(copy.nestedException()->message(), QStringLiteral("second"));
}

void tst_Exception::whatGivesMessage()
{
    const Exceptions::InternalError error(QStringLiteral("what went wrong"), nullptr, ZK_SITE);
    const std::exception& base = error;
    const char* text = base.what();
    QCOMPARE(QByteArray(text), QByteArray("what went wrong"));
    // The same text pointer stays valid while the exception lives.
    QCOMPARE(base.what(), text);
    QCOMPARE(QByteArray(Exception().what()), QByteArray());
}

void tst_Exception::keepsTypeThroughVariant_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");

    QTest::newRow("base") << Exception(QStringLiteral("m"), nullptr, ZK_SITE).toVariant() << "Exception";
    QTest::newRow("internal error") << Exceptions::InternalError(QStringLiteral("m"), nullptr, ZK_SITE).toVariant()
                                    << "Exceptions::InternalError";
    QTest::newRow("nested family")
        << Exceptions::Dependency::Destroyed(QStringLiteral("m"), nullptr, ZK_SITE).toVariant()
        << "Exceptions::Dependency::Destroyed";
    QTest::newRow("module not found") << Exceptions::ModuleNotFound(QStringLiteral("m"), nullptr, ZK_SITE).toVariant()
                                      << "Exceptions::ModuleNotFound";
    QTest::newRow("class with field") << Tests::PathError(QStringLiteral("m"), nullptr, ZK_SITE, "/x").toVariant()
                                      << "Tests::PathError";
}

void tst_Exception::keepsTypeThroughVariant()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);

    QCOMPARE(QString::fromLatin1(QMetaType::typeName(value.userType())), type);
    // The variant is copied on its way, as it is when it travels through a queued signal.
    const QVariant travelled = QVariant(value);

    const std::unique_ptr<Exception> restored(Exception::fromVariant(travelled));
    QVERIFY(restored);
    QCOMPARE(restored->typeName(), type);
    QCOMPARE(restored->message(), QStringLiteral("m"));
    QCOMPARE(restored->toVariantMap().value("type").toString(), type);

    const std::unique_ptr<Exception> cloned(restored->clone());
    QCOMPARE(cloned->typeName(), type);
    QCOMPARE(typeid(*cloned), typeid(*restored));
    QCOMPARE(cloned->toVariant().userType(), value.userType());

    try {
        cloned->raise();
        QFAIL("raise() did not throw");
    } catch (const Exception& caught) {
        QCOMPARE(typeid(caught), typeid(*restored));
        QCOMPARE(caught.typeName(), type);
        QCOMPARE(caught.stackTrace(), restored->stackTrace());
        try {
            throw;
        } catch (const QException& rethrown) {
            QCOMPARE(typeid(rethrown), typeid(*restored));
        }
    }

    if (type == QLatin1String("Tests::PathError")) {
        QCOMPARE(static_cast<Tests::PathError*>(restored.get())->path(), QStringLiteral("/x"));
        QCOMPARE(cloned->toVariantMap().value("path").toString(), QStringLiteral("/x"));
    }
}

void tst_Exception::fromVariantOfOtherValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("number") << QVariant(42);
    QTest::newRow("map") << QVariant(Exceptions::InternalError(QStringLiteral("m"), nullptr, ZK_SITE).toVariantMap());
}

void tst_Exception::fromVariantOfOtherValues()
{
    QFETCH(QVariant, value);
    QVERIFY(!Exception::fromVariant(value));
}

void tst_Exception::metaObjectNames_data()
{
    QTest::addColumn<const QMetaObject*>("meta");
    QTest::addColumn<QStringList>("chain");

    QTest::newRow("Exception") << &Exception::staticMetaObject << QStringList { "Exception", "ExceptionDummyBase" };
    QTest::newRow("InternalError") << &Exceptions::InternalError::staticMetaObject
                                   << QStringList { "Exceptions::InternalError", "Exception", "ExceptionDummyBase" };
    QTest::newRow("Dependency::Destroyed")
        << &Exceptions::Dependency::Destroyed::staticMetaObject
        << QStringList {
               "Exceptions::Dependency::Destroyed", "Exceptions::Dependency", "Exception", "ExceptionDummyBase"
           };
    QTest::newRow("ModuleNotFound") << &Exceptions::ModuleNotFound::staticMetaObject
                                    << QStringList { "Exceptions::ModuleNotFound",
                                           "Exceptions::Dependency::Missing",
                                           "Exceptions::Dependency",
                                           "Exception",
                                           "ExceptionDummyBase" };
    QTest::newRow("ModuleRegistryNotFound") << &Exceptions::ModuleRegistryNotFound::staticMetaObject
                                            << QStringList { "Exceptions::ModuleRegistryNotFound",
                                                   "Exceptions::Dependency::Missing",
                                                   "Exceptions::Dependency",
                                                   "Exception",
                                                   "ExceptionDummyBase" };
}

void tst_Exception::metaObjectNames()
{
    QFETCH(const QMetaObject*, meta);
    QFETCH(QStringList, chain);

    QStringList names;
    for (const QMetaObject* current = meta; current; current = current->superClass())
        names << QString::fromLatin1(current->className());
    QCOMPARE(names, chain);
    QCOMPARE(meta->methodCount(), 0);
    QCOMPARE(meta->propertyCount(), 0);
}

void tst_Exception::inherits_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<const QMetaObject*>("type");
    QTest::addColumn<bool>("expected");

    const QVariant notFound = Exceptions::ModuleNotFound(QStringLiteral("m"), nullptr, ZK_SITE).toVariant();
    const QVariant internal = Exceptions::InternalError(QStringLiteral("m"), nullptr, ZK_SITE).toVariant();
    QTest::newRow("own class") << notFound << &Exceptions::ModuleNotFound::staticMetaObject << true;
    QTest::newRow("direct base") << notFound << &Exceptions::Dependency::Missing::staticMetaObject << true;
    QTest::newRow("family") << notFound << &Exceptions::Dependency::staticMetaObject << true;
    QTest::newRow("root") << notFound << &Exception::staticMetaObject << true;
    QTest::newRow("sibling") << notFound << &Exceptions::ModuleRegistryNotFound::staticMetaObject << false;
    QTest::newRow("other family") << notFound << &Exceptions::InternalError::staticMetaObject << false;
    QTest::newRow("derived class") << QVariant(
        Exceptions::Dependency(QStringLiteral("m"), nullptr, ZK_SITE).toVariant())
                                   << &Exceptions::Dependency::Missing::staticMetaObject << false;
    QTest::newRow("not a dependency") << internal << &Exceptions::Dependency::staticMetaObject << false;
}

void tst_Exception::inherits()
{
    QFETCH(QVariant, value);
    QFETCH(const QMetaObject*, type);
    QFETCH(bool, expected);

    const std::unique_ptr<Exception> error(Exception::fromVariant(value));
    QVERIFY(error);
    QCOMPARE(error->inherits(*type), expected);
}

QTEST_GUILESS_MAIN(tst_Exception)
#include "tst_Exception.moc"
