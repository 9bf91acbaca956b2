/*
 * Checks that the Windows exception classes keep their type, message and error code in each form
 * tested here: variant map, variant, clone, throw and details text. The rows of family_data() name
 * a class as a string, make() builds that class, and family() compares what the object says of
 * itself with the same string. Expected maps and texts come from a plain Exception with the same
 * message and site, so only what the Windows classes add is spelled out.
 */
#include "service/impersonation/WindowsExceptions.h"

#include <QTest>

#include <cerrno>
#include <memory>

namespace {
const char* const site = "void Tests::run()";
const char* const siteFile = "src/run.cpp";
constexpr quint64 siteLine = 42;

// One of each class of the family, with the given code.
std::unique_ptr<Exceptions::Windows> make(const QString& type, quint64 code)
{
    const QString message = QStringLiteral("failed");
    if (type == QLatin1String("Exceptions::Windows::Impersonation"))
        return std::make_unique<Exceptions::Windows::Impersonation>(message, nullptr, site, siteFile, siteLine, code);
    if (type == QLatin1String("Exceptions::Windows::Elevation"))
        return std::make_unique<Exceptions::Windows::Elevation>(message, nullptr, site, siteFile, siteLine, code);
    // A name not matched above yields the base class, so a misspelt row fails at the typeName()
    // comparison in family().
    return std::make_unique<Exceptions::Windows>(message, nullptr, site, siteFile, siteLine, code);
}
}

class tst_WindowsExceptions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs family() once for each row that family_data() adds; the same pairing holds for
    // details().
    void family_data();
    void family();
    void typeAndCodeSurviveEveryForm();
    void details_data();
    void details();
};

void tst_WindowsExceptions::family_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("impersonation");
    QTest::addColumn<bool>("elevation");
    QTest::newRow("base") << "Exceptions::Windows" << false << false;
    QTest::newRow("impersonation") << "Exceptions::Windows::Impersonation" << true << false;
    QTest::newRow("elevation") << "Exceptions::Windows::Elevation" << false << true;
}

void tst_WindowsExceptions::family()
{
    QFETCH(QString, type);
    QFETCH(bool, impersonation);
    QFETCH(bool, elevation);
    const auto error = make(type, EACCES);
    QCOMPARE(error->typeName(), type);
    QCOMPARE(QString::fromLatin1(error->metaObject()->className()), type);
    QVERIFY(error->inherits(Exception::staticMetaObject));
    QVERIFY(error->inherits(Exceptions::Windows::staticMetaObject));
    // Compared with a flag, not just verified, so that an Elevation passing as an Impersonation
    // fails too.
    QCOMPARE(error->inherits(Exceptions::Windows::Impersonation::staticMetaObject), impersonation);
    QCOMPARE(error->inherits(Exceptions::Windows::Elevation::staticMetaObject), elevation);

    const QVariantMap map = error->toVariantMap();
    QCOMPARE(map.value("type").toString(), type);
    QCOMPARE(map.value("message").toString(), QStringLiteral("failed"));
    // The stored type is checked by itself, because toULongLong() would also convert a narrower
    // number or a string.
    QCOMPARE(map.value("errorCode").userType(), int(QMetaType::ULongLong));
    QCOMPARE(map.value("errorCode").toULongLong(), quint64(EACCES));
    // The base map and the code, nothing else.
    QVariantMap baseMap = Exception(QStringLiteral("failed"), nullptr, site, siteFile, siteLine).toVariantMap();
    QCOMPARE(map.size(), baseMap.size() + 1);
}

void tst_WindowsExceptions::typeAndCodeSurviveEveryForm()
{
    const Exceptions::Windows::Elevation error(QStringLiteral("no admin"), nullptr, ZK_SITE, 1);

    const std::unique_ptr<Exception> fromVariant(Exception::fromVariant(error.toVariant()));
    QVERIFY(fromVariant);
    QCOMPARE(fromVariant->typeName(), QStringLiteral("Exceptions::Windows::Elevation"));
    // A cast to a reference throws std::bad_cast when the restored object is only a plain
    // Exception, where a pointer cast would give null.
    QCOMPARE(dynamic_cast<Exceptions::Windows&>(*fromVariant).errorCode(), quint64(1));

    const std::unique_ptr<Exception> clone(error.clone());
    QCOMPARE(clone->typeName(), QStringLiteral("Exceptions::Windows::Elevation"));

    try {
        // Called through the base pointer: if it threw a copy cut down to the base, the handler
        // below would not catch it.
        clone->raise();
        QFAIL("raise did not throw");
    } catch (const Exceptions::Windows::Elevation& raised) {
        QCOMPARE(raised.errorCode(), quint64(1));
        QCOMPARE(raised.message(), QStringLiteral("no admin"));
    }
}

void tst_WindowsExceptions::details_data()
{
    QTest::addColumn<quint64>("code");
    QTest::addColumn<QString>("systemText");
    // The texts are glibc's English ones, so these rows need untranslated system messages.
    QTest::newRow("access denied") << quint64(EACCES) << "Permission denied";
    QTest::newRow("not found") << quint64(ENOENT) << "No such file or directory";
    // No errno has this number, so it appears in the system text as well as in the code's line.
    QTest::newRow("unknown number") << quint64(99999) << "Unknown error 99999";
}

void tst_WindowsExceptions::details()
{
    QFETCH(quint64, code);
    QFETCH(QString, systemText);
    const Exceptions::Windows::Impersonation error(QStringLiteral("failed"), nullptr, site, siteFile, siteLine, code);
    const QString details = error.details();

    const QString baseDetails = Exception(QStringLiteral("failed"), nullptr, site, siteFile, siteLine).details();
    // The added lines come before the base text: for ENOENT they carry 2 and "No such file or
    // directory".
    QCOMPARE(details, QStringLiteral("errrorCode: %1\nerrorMessage: %2\n").arg(code).arg(systemText) + baseDetails);
}

QTEST_GUILESS_MAIN(tst_WindowsExceptions)
#include "tst_WindowsExceptions.moc"
