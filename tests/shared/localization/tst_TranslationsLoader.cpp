/*
 * Checks which translators the loader installs for a locale, which texts the program then shows,
 * and what is logged when a catalogue is missing or empty. The loader takes the locale when
 * installTranslators runs, so the tests call ClientLocale::apply before it. Results are read back
 * through Qt's application-wide translation calls and through a log reader that one test object
 * shares between its tests. One test starts a copy of the program as a child, and main hands such
 * a run to runProbe instead of the test object.
 */
#include "shared/localization/ClientLocale.h"
#include "shared/localization/TranslationsLoader.h"
#include "shared/logging/Logging.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTranslator>

namespace {

// qtTrId returns the id itself when no installed catalogue knows it, so a result equal to this
// constant means that the client catalogue is not in effect.
const char quitId[] = "ClientApplication.Quit_Application";

QString qtCancel()
{
    // Without a Qt catalogue, translate returns the source text. "Cancel" is therefore the sign
    // that no Qt catalogue is installed, also under a German or French locale.
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

QStringList objectNames(const QList<QTranslator*>& translators)
{
    QStringList names;
    // The order of the loader's list is kept, because the tests compare whole lists: Qt's
    // translator is expected before the client's.
    for (const QTranslator* translator : translators)
        names << translator->objectName();
    return names;
}

// A child run from a folder without "translations": it sets up catalogues and prints what it saw (see
// missingTranslationsFolder). Its argument is the Qt catalogue folder to start from.
int runProbe(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The parent looks for the warnings and errors of this run in the child's standard error, so
    // logging has to be set up before the first installation.
    Logging::setup(true, false);
    QTextStream out(stdout);
    ClientLocale::apply(QStringLiteral("de-DE"));
    TranslationsLoader loader;
    loader.setQtTranslationsDirectory(ChildProcess::ownArguments().value(0));
    loader.installTranslators();
    // The bar separates the two rounds, so that the parent can compare both with one string: "1
    // Abbrechen|0 Cancel " followed by the id.
    out << loader.translators().size() << ' ' << qtCancel() << '|';
    // The second round takes the Qt folder away on the same loader. It shows that a translator
    // installed earlier is dropped even when nothing replaces it.
    loader.setQtTranslationsDirectory(QString());
    loader.installTranslators();
    out << loader.translators().size() << ' ' << qtCancel() << ' ' << qtTrId(quitId) << '\n';
    return 0;
}

// The log file of this test program, read from where the last read stopped.
class LogReader
{
public:
    // Each call returns only what was written since the call before. A test can thus call it once
    // to discard older lines, act, and call it again to see its own lines.
    QString readNew()
    {
        QFile file(Logging::logFilePath(true, false));
        // A file that cannot be opened gives an empty text and leaves the offset as it was.
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        file.seek(m_offset);
        const QByteArray content = file.readAll();
        // The offset counts bytes and is taken before decoding. In UTF-8 "è" has two bytes but
        // becomes one QChar, so the length of the decoded string would put the next read too
        // early.
        m_offset += content.size();
        return QString::fromUtf8(content);
    }

private:
    // Holds only while the file keeps growing. This program sets logging up once, before the first
    // read; a new set-up that starts the file again would leave the offset beyond the new lines.
    qint64 m_offset = 0;
};

// Whether a log line at the level holds the text.
bool logged(const QString& log, const QString& level, const QString& text)
{
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        // The blanks around the level make it match as a whole word, and level and text must stand
        // in the same line. A WARN line followed by an ERROR line with the text does not count as
        // a warning.
        if (line.contains(QLatin1Char(' ') + level + QLatin1Char(' ')) && line.contains(text))
            return true;
    }
    return false;
}

}

class tst_TranslationsLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsTheCataloguesOfTheDefaultLocale_data();
    void installsTheCataloguesOfTheDefaultLocale();
    void qtCatalogueOfTheSystem();
    void replacesTheCataloguesItInstalledBefore();
    void layoutDirectionFollowsTheLocale();
    void destructionRemovesItsCatalogues();
    void loadTranslationNamesTheFileItMissed_data();
    void loadTranslationNamesTheFileItMissed();
    void missingTranslationsFolder();

private:
    QString qtTranslationsFolder() const;
    LogReader m_log;
};

void tst_TranslationsLoader::initTestCase()
{
    // "log.conf" next to the program opens every level.
    Logging::setup(true, false);
    // Besides checking the set-up, this first read moves the offset past the lines written at the
    // start.
    QVERIFY(m_log.readNew().contains(QStringLiteral("Logging system started")));
}

QString tst_TranslationsLoader::qtTranslationsFolder() const
{
    // A folder of test catalogues next to the program, so that results do not depend on which Qt
    // translations the machine has.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/qt-translations");
}

void tst_TranslationsLoader::installsTheCataloguesOfTheDefaultLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("quit");
    // An empty warning or error does not mean "don't care": the test then demands that the
    // matching log line is absent.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("error");

    // Qt's German catalogue is found in Qt's folder, the Spanish one next to the program.
    QTest::newRow("German") << "de-DE" << QStringList { "Translator_qt_de_DE", "Translator_client_de_DE" }
                            << "Abbrechen"
                            << "Beenden" << QString() << QString();
    // An empty Qt catalogue costs only a warning. The client catalogue is still installed, so
    // "Quit" is translated while "Cancel" stays English.
    QTest::newRow("French, empty Qt catalogue") << "fr-FR" << QStringList { "Translator_client_fr_FR" } << "Cancel"
                                                << "Quitter"
                                                << "Loaded translation file appears to be empty." << QString();
    QTest::newRow("English, no Qt catalogue") << "en-GB" << QStringList { "Translator_client_en_GB" } << "Cancel"
                                              << "Quit"
                                              << "Failed to load translation file." << QString();
    // The opposite case: es-MX is read as es_ES, Qt's catalogue loads and the client's is missing.
    // That is logged as an error with the path, and the quit text falls back to its id.
    QTest::newRow("Spanish of Mexico reads Spain's") << "es-MX" << QStringList { "Translator_qt_es_ES" } << "Cancelar"
                                                     << quitId << QString() << "/translations/client_es_ES";
}

void tst_TranslationsLoader::installsTheCataloguesOfTheDefaultLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, installed);
    QFETCH(QString, cancel);
    QFETCH(QString, quit);
    QFETCH(QString, warning);
    QFETCH(QString, error);

    ClientLocale::apply(locale);
    // Drops what earlier rows and the change of locale have logged, so that the read after the
    // installation holds this row's lines alone.
    m_log.readNew();
    TranslationsLoader loader;
    QCOMPARE(loader.translationsDirectory(), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    loader.setQtTranslationsDirectory(qtTranslationsFolder());
    loader.installTranslators();

    QCOMPARE(objectNames(loader.translators()), installed);
    QCOMPARE(qtCancel(), cancel);
    QCOMPARE(qtTrId(quitId), quit);

    const QString log = m_log.readNew();
    // Both sides are booleans, so the comparison fails when an expected line is missing and also
    // when an unexpected one appears.
    QCOMPARE(
        logged(log, QStringLiteral("WARN"), QStringLiteral("Could not set up Qt translations")), !warning.isEmpty());
    QCOMPARE(
        logged(log, QStringLiteral("ERROR"), QStringLiteral("Could not set up client translations")), !error.isEmpty());
    if (!warning.isEmpty())
        QVERIFY2(log.contains(warning), qPrintable(log));
    if (!error.isEmpty()) {
        QVERIFY2(log.contains(QStringLiteral("Failed to load translation file.")), qPrintable(log));
        QVERIFY2(log.contains(error), qPrintable(log));
    }
    for (const QString& name : installed) {
        // Cuts the prefix off the object name to get the file name: "Translator_qt_de_DE" becomes
        // "qt_de_DE".
        const QString file = name.mid(QStringLiteral("Translator_").size());
        QVERIFY2(logged(log, QStringLiteral("INFO"), QStringLiteral("Loaded translation from file: ") + file),
            qPrintable(log));
    }
}

void tst_TranslationsLoader::qtCatalogueOfTheSystem()
{
    const QString qtFolder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // This test depends on files of the Qt installation, so it is skipped rather than failed where
    // they are absent.
    if (!QFile::exists(qtFolder + QStringLiteral("/qt_de.qm")))
        QSKIP("Qt's own catalogues are not installed (qttranslations5-l10n)");
    ClientLocale::apply(QStringLiteral("de-DE"));
    TranslationsLoader loader;
    // No Qt folder is set on this loader, which makes this the check of its default.
    QCOMPARE(loader.qtTranslationsDirectory(), qtFolder);
    loader.installTranslators();
    // The object name carries the whole locale, de_DE, although the file looked for above is
    // qt_de.qm.
    QCOMPARE(objectNames(loader.translators()),
        (QStringList { QStringLiteral("Translator_qt_de_DE"), QStringLiteral("Translator_client_de_DE") }));
    QCOMPARE(qtCancel(), QStringLiteral("Abbrechen"));
}

void tst_TranslationsLoader::replacesTheCataloguesItInstalledBefore()
{
    TranslationsLoader loader;
    loader.setQtTranslationsDirectory(qtTranslationsFolder());
    ClientLocale::apply(QStringLiteral("de-DE"));
    loader.installTranslators();
    QCOMPARE(loader.translators().size(), 2);
    // A QPointer becomes null when its object is destroyed. It can thus tell a deleted translator
    // from one that was only taken out of the application.
    const QPointer<QTranslator> germanQt = loader.translators().at(0);
    const QPointer<QTranslator> germanClient = loader.translators().at(1);
    QCOMPARE(qtCancel(), QStringLiteral("Abbrechen"));

    ClientLocale::apply(QStringLiteral("fr-FR"));
    loader.installTranslators();
    QVERIFY(germanQt.isNull());
    QVERIFY(germanClient.isNull());
    QCOMPARE(objectNames(loader.translators()), QStringList { QStringLiteral("Translator_client_fr_FR") });
    // French has no usable Qt catalogue, so a German one left installed would still answer
    // "Abbrechen" here.
    QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
    QCOMPARE(qtTrId(quitId), QStringLiteral("Quitter"));
    // Looks a text up by context and source text instead of by id. The client catalogue is the
    // only one installed here, so it has to serve both kinds of lookup.
    QCOMPARE(QCoreApplication::translate("ClientApplication", "Incompatible Qt Library Error"),
        QStringLiteral("Bibliothèque Qt incompatible"));
}

void tst_TranslationsLoader::layoutDirectionFollowsTheLocale()
{
    TranslationsLoader loader;
    // Gives the loader a function to read the direction and one to set it. Both are tied to the
    // real application, so the effect can be checked on QGuiApplication itself.
    loader.setLayoutDirectionAccess({ &QGuiApplication::layoutDirection,
        [](Qt::LayoutDirection direction) { QGuiApplication::setLayoutDirection(direction); } });
    loader.setQtTranslationsDirectory(qtTranslationsFolder());
    ClientLocale::apply(QStringLiteral("de-DE"));
    loader.installTranslators();
    // Fixes the starting point: the next step must be a real change from left to right, or it
    // would not be logged.
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    m_log.readNew();

    ClientLocale::apply(QStringLiteral("ar-AE"));
    loader.installTranslators();
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // The number is the value of Qt::LayoutDirection: 1 is RightToLeft, 0 is LeftToRight.
    QVERIFY(logged(m_log.readNew(), QStringLiteral("INFO"), QStringLiteral("Changed layout direction: 1")));

    ClientLocale::apply(QStringLiteral("he-IL"));
    loader.installTranslators();
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // Hebrew follows Arabic and the direction is already right to left, so no change may be
    // announced.
    QVERIFY(!m_log.readNew().contains(QStringLiteral("Changed layout direction")));

    // No catalogue of Italian either: only the loader turns the direction back.
    ClientLocale::apply(QStringLiteral("it-IT"));
    loader.installTranslators();
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    QVERIFY(logged(m_log.readNew(), QStringLiteral("INFO"), QStringLiteral("Changed layout direction: 0")));

    // Installing a catalogue lets Qt guess the direction from its own catalogue; the locale decides after it.
    ClientLocale::apply(QStringLiteral("ar-AE"));
    loader.installTranslators();
    ClientLocale::apply(QStringLiteral("en-US"));
    loader.installTranslators();
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

void tst_TranslationsLoader::destructionRemovesItsCatalogues()
{
    ClientLocale::apply(QStringLiteral("de-DE"));
    {
        // The inner block ends the loader's life before the last two checks. The locale stays
        // German, so the fallback texts after it come from the removed translators and not from
        // another locale.
        TranslationsLoader loader;
        loader.setQtTranslationsDirectory(qtTranslationsFolder());
        loader.installTranslators();
        QCOMPARE(qtTrId(quitId), QStringLiteral("Beenden"));
        QCOMPARE(qtCancel(), QStringLiteral("Abbrechen"));
    }
    QCOMPARE(qtTrId(quitId), QString::fromLatin1(quitId));
    QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
}

void tst_TranslationsLoader::loadTranslationNamesTheFileItMissed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("file");

    // Both kinds of failure are caught as Exceptions::IO::File. The type name separates them: a
    // missing file reports the Read type, an empty catalogue the base type.
    QTest::newRow("missing") << "client"
                             << "it-IT"
                             << "Exceptions::IO::File::Read"
                             << "Failed to load translation file."
                             << "client_it_IT";
    // The error names the file that was really looked for, es_ES, and not the es-PE that was asked
    // for.
    QTest::newRow("Spain's, missing") << "client"
                                      << "es-PE"
                                      << "Exceptions::IO::File::Read"
                                      << "Failed to load translation file."
                                      << "client_es_ES";
    QTest::newRow("empty") << "qt"
                           << "fr-FR"
                           << "Exceptions::IO::File"
                           << "Loaded translation file appears to be empty."
                           << "qt_fr_FR";
}

void tst_TranslationsLoader::loadTranslationNamesTheFileItMissed()
{
    QFETCH(QString, name);
    QFETCH(QString, locale);
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QString, file);

    TranslationsLoader loader;
    loader.setQtTranslationsDirectory(qtTranslationsFolder());
    QTranslator translator;
    try {
        loader.loadTranslation(translator, name, Locale::parse(locale, QString()));
        // Without this line a load that succeeds would pass by the checks in the handler.
        QFAIL("no exception");
    } catch (const Exceptions::IO::File& error) {
        QCOMPARE(error.typeName(), type);
        QCOMPARE(error.message(), message);
        // Even for "qt" the path reported is the one in the program's own translations folder,
        // although a separate Qt folder is set.
        QCOMPARE(error.filePath(), loader.translationsDirectory() + QLatin1Char('/') + file);
    }
    // The translator bears the name of the file it was meant for even though loading it failed.
    QCOMPARE(translator.objectName(), QStringLiteral("Translator_") + file);
}

void tst_TranslationsLoader::missingTranslationsFolder()
{
    // The same program in a folder without "translations".
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The copy runs from the temporary folder, so its application folder has no "translations".
    // "log.conf" goes along because the program reads it from its own folder.
    const QString moved = folder.filePath(QStringLiteral("moved_tst_TranslationsLoader"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), moved));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/log.conf"),
        folder.filePath(QStringLiteral("log.conf"))));

    // The Qt folder is worked out here, in the parent. The child would look next to its own copy,
    // where there is none.
    const ChildProcess::Result probe = ChildProcess::runProgram(
        moved, ChildProcess::startArguments(QStringLiteral("probe"), { qtTranslationsFolder() }));
    const QString log = QString::fromUtf8(probe.standardError);
    QVERIFY2(probe.succeeded(), probe.report().constData());

    // First only Qt's catalogue from Qt's folder, then none, and the earlier one is gone.
    QCOMPARE(QString::fromUtf8(probe.standardOutput).trimmed(),
        QStringLiteral("1 Abbrechen|0 Cancel ") + QString::fromLatin1(quitId));
    QVERIFY2(logged(log, QStringLiteral("WARN"), QStringLiteral("Could not set up Qt translations")), qPrintable(log));
    QVERIFY2(
        logged(log, QStringLiteral("ERROR"), QStringLiteral("Could not set up client translations")), qPrintable(log));
    QVERIFY2(log.contains(folder.filePath(QStringLiteral("translations/client_de_DE"))), qPrintable(log));
}

int main(int argc, char** argv)
{
    // Comes before the application object is created: a child's function creates its own, and a
    // process may have only one at a time.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "probe", runProbe } }))
        return *exitCode;
    QGuiApplication app(argc, argv);
    tst_TranslationsLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TranslationsLoader.moc"
