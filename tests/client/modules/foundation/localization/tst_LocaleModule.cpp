/*
 * Takes the locale module through start-up, changes of locale and conversions, and checks what
 * reaches the settings file, Qt's default locale, the translations, the signals and a web page.
 * Most tests call startModule, which stores a locale if one is given and then creates, connects
 * and initialises the module. The settings file and Qt's default locale are shared by the whole
 * process, so init removes the stored locale before each test and cleanup destroys the module
 * afterwards. SignalLog and PageTransport record what the module and the web channel send, and the
 * tests compare these records.
 */
#include "shared/constants/Constants.h"
#include "client/modules/foundation/localization/LocaleModule.h"
#include "shared/logging/Logging.h"
#include "shared/utils/IOExceptions.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

#include <functional>
#include <memory>

using Modules::Locale::ILocaleModule;
using Modules::Locale::LocaleModule;

using ModuleCall = std::function<QVariant(ILocaleModule&)>;
// Lets a callable be a column of test data, as conversions_data needs. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(ModuleCall)

namespace {

// The settings of the registry store's HKEY_CURRENT_USER\SOFTWARE\Zerkanhq\<application>.
std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), Constants::applicationName);
}

// The part before the slash is the group, so the INI file holds the key Locale in the section
// MainApp.
const QString localeSetting = QStringLiteral("MainApp/Locale");

// The result is an invalid QVariant when nothing is stored, which lets a test tell "never written"
// from an empty text.
QVariant storedLocale()
{
    return userSettings()->value(localeSetting);
}

void storeLocale(const QString& locale)
{
    const auto settings = userSettings();
    settings->setValue(localeSetting, locale);
    // Writes the file at once, so that the module finds the value at its start and
    // refusedWriteKeepsTheLocale finds a file to replace.
    settings->sync();
}

void removeStoredLocale()
{
    const auto settings = userSettings();
    settings->remove(localeSetting);
    settings->sync();
}

// The signals of a module in the order they came, with their arguments.
class SignalLog : public QObject
{
public:
    explicit SignalLog(ILocaleModule& module)
    {
        // With this as the context, the connections end together with the log, which is destroyed
        // while the module lives on in m_module.
        connect(&module, &ILocaleModule::clientLocaleChanged, this, [this](const QString& locale) {
            // The slot runs during the emission, so the entry holds the default locale of that
            // very moment. "clientLocaleChanged(fr-FR) default fr_FR" thus proves that the default
            // was switched before the signal went out.
            entries << QStringLiteral("clientLocaleChanged(%1) default %2").arg(locale, QLocale().name());
        });
        connect(
            &module, &ILocaleModule::languageChanged, this, [this] { entries << QStringLiteral("languageChanged"); });
    }
    QStringList entries;
};

// A web channel transport that keeps what the channel sends, standing in for the page.
class PageTransport : public QWebChannelAbstractTransport
{
public:
    void sendMessage(const QJsonObject& message) override { sent << message; }
    // Passes itself as the sender, which is where the channel then sends its reply.
    void deliver(const QJsonObject& message) { emit messageReceived(message, this); }
    // Tests take the messages from the front, so what remains here has not been looked at yet.
    QList<QJsonObject> sent;
};

// Finds the first line that has the level as a word of its own and contains the text. The result
// is empty if there is no such line or the file cannot be opened, so the caller's comparison
// fails.
QString log(const QString& level, const QString& text)
{
    QFile file(Logging::logFilePath(true, false));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1Char(' ') + level + QLatin1Char(' ')) && line.contains(text))
            return line;
    }
    return QString();
}

}

class tst_LocaleModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void interfaceAsThePageSeesIt();
    void firstStartFollowsTheSystemLanguage();
    void storedLocaleIsChosenAndWrittenBackNormalised_data();
    void storedLocaleIsChosenAndWrittenBackNormalised();
    void settingTheCurrentLocaleDoesNothing();
    void sameLocaleInAnotherFormReloads();
    void switchingLanguageTranslatesAndNotifies();
    void unsupportedLocaleFallsBack();
    void refusedWriteKeepsTheLocale();
    void portalFormat();
    void isRightToLeft_data();
    void isRightToLeft();
    void conversions_data();
    void conversions();
    void reachableAsLocaleServiceOnTheWebChannel();

private:
    // A module initialised as at start-up, with the locale stored before (none when empty).
    LocaleModule& startModule(const QString& stored = QString());

    // Owned here and not by the test functions, so that cleanup can destroy it even when a failed
    // check leaves a test early.
    std::unique_ptr<LocaleModule> m_module;
};

// The tests that expect sv-SE rest on the system language checked here. If it differs, Qt Test
// skips the remaining tests instead of failing them one by one.
void tst_LocaleModule::initTestCase()
{
    // "log.conf" next to the program opens every level.
    Logging::setup(true, false);
    // The test runs with Swedish as the system's language.
    QCOMPARE(QLocale::system().uiLanguages().value(0), QStringLiteral("sv-SE"));
}

// Runs before each test and each data row. A locale left by the previous one would count as the
// user's choice and hide the system language.
void tst_LocaleModule::init()
{
    removeStoredLocale();
}

void tst_LocaleModule::cleanup()
{
    // The module goes first, before the settings it works with are tidied up.
    m_module.reset();
    const QString file = userSettings()->fileName();
    // True only after refusedWriteKeepsTheLocale, which puts a folder where the settings file
    // belongs. Clearing it here works even if that test stops early; otherwise later tests could
    // not store a locale.
    if (QFileInfo(file).isDir())
        QDir(file).removeRecursively();
}

// The stored locale has to be in place before the module initialises, since that is when it is
// chosen. An empty argument leaves the settings as init left them, like a first start.
LocaleModule& tst_LocaleModule::startModule(const QString& stored)
{
    if (!stored.isEmpty())
        storeLocale(stored);
    // Construction alone selects no locale; interfaceAsThePageSeesIt checks that a bare module
    // reports an empty one.
    m_module = std::make_unique<LocaleModule>();
    m_module->setupConnections();
    m_module->initialize();
    return *m_module;
}

void tst_LocaleModule::interfaceAsThePageSeesIt()
{
    const QMetaObject& meta = ILocaleModule::staticMetaObject;
    // What the page can call, whatever the order of the declarations.
    QStringList methods;
    // Starting at methodOffset leaves out what is inherited, such as QObject's own signals and
    // slots.
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index)
        methods << QString::fromLatin1(meta.method(index).methodSignature());
    methods.sort();
    // A method with default arguments appears once for each number of arguments it accepts, hence
    // three forms of translate. Giving a parameter a default, or taking one away, therefore
    // changes this list.
    QStringList expected = {
        "languageChanged()",
        "clientLocaleChanged(QString)",
        "setClientLocale(QString)",
        "getClientLocaleForPortal()",
        "getClientLocale()",
        "isRightToLeft(QString)",
        "isRightToLeft()",
        "translate(QString,QString,QString,int)",
        "translate(QString,QString,QString)",
        "translate(QString,QString)",
        "translateId(QString,int)",
        "translateId(QString)",
        "wordbenchToClient(QString)",
        "clientToWordbench(QString,bool)",
        "clientToWordbench(QString)",
        "format(QString,QString)",
        "parse(QString,QString)",
        "clientToKIDCountry(QString)",
    };
    expected.sort();
    QCOMPARE(methods, expected);

    // For an unknown name the index is -1 and the property invalid, which the next check catches
    // before anything else is read from it.
    const QMetaProperty property = meta.property(meta.indexOfProperty("clientLocale"));
    QVERIFY(property.isValid());
    QVERIFY(property.isWritable());
    // The web channel relies on the notify signal to keep the page's copy of the property up to
    // date.
    QCOMPARE(property.notifySignal().name(), QByteArray("clientLocaleChanged"));
    QCOMPARE(ILocaleModule::webChannelObjectName, QStringLiteral("localeService"));

    LocaleModule module;
    QCOMPARE(module.getClientLocale(), QString());
}

void tst_LocaleModule::firstStartFollowsTheSystemLanguage()
{
    LocaleModule& module = startModule();
    QCOMPARE(module.getClientLocale(), QStringLiteral("sv-SE"));
    QCOMPARE(module.initialSelection().locale, QStringLiteral("sv-SE"));
    QVERIFY(!module.initialSelection().fromSetting);
    QCOMPARE(QLocale().language(), QLocale::Swedish);

    // The locale came from the system and not from a setting, so nothing is written, and a later
    // start can follow the system language again.
    module.saveClientLocaleIfChanged();
    QVERIFY(!storedLocale().isValid());
}

// Separates the locale in use from the one left in the settings after saving. They agree in the
// rows with a supported locale and differ in the last one.
void tst_LocaleModule::storedLocaleIsChosenAndWrittenBackNormalised_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fromSetting");
    QTest::addColumn<QString>("storedAfterStart");
    QTest::addColumn<QString>("quit");

    QTest::newRow("client form") << "de-DE"
                                 << "de-DE" << true << "de-DE"
                                 << "Beenden";
    // Chosen as de-DE, and the underscore form in the settings is replaced by the client form when
    // the locale is saved.
    QTest::newRow("catalogue form") << "de_DE"
                                    << "de-DE" << true << "de-DE"
                                    << "Beenden";
    // Three-letter codes with the country first: FRA is the country and fra the language, which
    // gives fr-FR.
    QTest::newRow("ISO pair") << "FRA_fra"
                              << "fr-FR" << true << "fr-FR"
                              << "Quitter";
    QTest::newRow("American English") << "en-US"
                                      << "en-US" << true << "en-US"
                                      << "Quit";
    // The system language steps in for this session, while the setting keeps the user's fr-CA. The
    // text shows what translateId returns when it finds no translation: the id itself.
    QTest::newRow("unsupported, kept as stored") << "fr-CA"
                                                 << "sv-SE" << false << "fr-CA"
                                                 << "ClientApplication.Quit_Application";
}

void tst_LocaleModule::storedLocaleIsChosenAndWrittenBackNormalised()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, fromSetting);
    QFETCH(QString, storedAfterStart);
    QFETCH(QString, quit);

    LocaleModule& module = startModule(stored);
    QCOMPARE(module.getClientLocale(), expected);
    QCOMPARE(module.initialSelection().fromSetting, fromSetting);
    QCOMPARE(module.translateId(QStringLiteral("ClientApplication.Quit_Application")), quit);

    // Writing back is a step of its own, so the settings are read only after this call.
    module.saveClientLocaleIfChanged();
    QCOMPARE(storedLocale().toString(), storedAfterStart);
}

void tst_LocaleModule::settingTheCurrentLocaleDoesNothing()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    // With the setting gone, any write by the module would make it appear again, which is how the
    // next check detects one.
    removeStoredLocale();
    SignalLog signalLog(module);

    module.setClientLocale(QStringLiteral("de-DE"));
    QVERIFY(!storedLocale().isValid());
    QCOMPARE(signalLog.entries, QStringList());
}

// de_DE means the current locale but is not the same text, so the call is not skipped: the setting
// is written in client form and languageChanged is sent. clientLocaleChanged stays out because the
// resulting locale, de-DE, is the old one.
void tst_LocaleModule::sameLocaleInAnotherFormReloads()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    removeStoredLocale();
    SignalLog signalLog(module);

    module.setClientLocale(QStringLiteral("de_DE"));
    QCOMPARE(storedLocale().toString(), QStringLiteral("de-DE"));
    QCOMPARE(signalLog.entries, QStringList { QStringLiteral("languageChanged") });
    QCOMPARE(module.getClientLocale(), QStringLiteral("de-DE"));
    QCOMPARE(module.translateId(QStringLiteral("ClientApplication.Quit_Application")), QStringLiteral("Beenden"));
}

void tst_LocaleModule::switchingLanguageTranslatesAndNotifies()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    QCOMPARE(module.translate(QStringLiteral("ClientApplication"), QStringLiteral("Incompatible Qt Library Error")),
        QStringLiteral("Inkompatible Qt-Bibliothek"));
    SignalLog signalLog(module);

    // Goes through the property rather than the setter, the way generic users of the meta object
    // do; setProperty is true only for a declared, writable property.
    QVERIFY(module.setProperty("clientLocale", QStringLiteral("fr-FR")));
    QCOMPARE(storedLocale().toString(), QStringLiteral("fr-FR"));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    QCOMPARE(signalLog.entries,
        (QStringList {
            QStringLiteral("clientLocaleChanged(fr-FR) default fr_FR"), QStringLiteral("languageChanged") }));
    QCOMPARE(module.property("clientLocale").toString(), QStringLiteral("fr-FR"));
    QCOMPARE(module.translate(QStringLiteral("ClientApplication"), QStringLiteral("Incompatible Qt Library Error")),
        QStringLiteral("Bibliothèque Qt incompatible"));
    // The translated text contains a place marker, which the caller fills with arg.
    QCOMPARE(module.translateId(QStringLiteral("ClientApplication.Fatal_Application_Error_Footer_Content"))
                 .arg(QStringLiteral("2.0.37.104")),
        QStringLiteral("Version 2.0.37.104"));
    QCOMPARE(module.translateId(QStringLiteral("Client.Loading")), QStringLiteral("Chargement…"));
    // A text without a translation comes back unchanged, so the user still sees something
    // readable.
    QCOMPARE(module.translate(QStringLiteral("ClientApplication"), QStringLiteral("Not in any catalogue")),
        QStringLiteral("Not in any catalogue"));
}

// Differs from start-up: an unsupported stored locale gives way to the system language and stays
// stored, whereas one set while running is replaced by en-GB, in the settings too.
void tst_LocaleModule::unsupportedLocaleFallsBack()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    SignalLog signalLog(module);

    module.setClientLocale(QStringLiteral("fr-CA"));
    QCOMPARE(storedLocale().toString(), QStringLiteral("en-GB"));
    QCOMPARE(module.getClientLocale(), QStringLiteral("en-GB"));
    QCOMPARE(signalLog.entries,
        (QStringList {
            QStringLiteral("clientLocaleChanged(en-GB) default en_GB"), QStringLiteral("languageChanged") }));
    const QString warning = log(QStringLiteral("WARN"), QStringLiteral("Tried to set unsupported locale fr-CA"));
    QVERIFY(warning.endsWith(QStringLiteral("Tried to set unsupported locale fr-CA falling back to en-GB")));
    QVERIFY(warning.contains(QStringLiteral("[Modules::Locale::LocaleModule]")));
}

void tst_LocaleModule::refusedWriteKeepsTheLocale()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    // A folder in place of the settings file: no write can replace it, not even root's.
    const QString file = userSettings()->fileName();
    // The file has to go first, as mkpath cannot create a folder where a file of that name exists.
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkpath(file));
    SignalLog signalLog(module);

    try {
        module.setClientLocale(QStringLiteral("fr-FR"));
        QFAIL("no exception");
    } catch (const Exceptions::IO::File::Write& error) {
        QCOMPARE(error.filePath(), file);
    }
    // The setting is written before anything else changes, so a refused write leaves the locale,
    // Qt's default, the translations and the listeners as they were. With the write placed later,
    // one of these checks would find French.
    QCOMPARE(module.getClientLocale(), QStringLiteral("de-DE"));
    QCOMPARE(QLocale().language(), QLocale::German);
    QCOMPARE(module.translateId(QStringLiteral("ClientApplication.Quit_Application")), QStringLiteral("Beenden"));
    QCOMPARE(signalLog.entries, QStringList());
}

// The portal's form has an underscore where the client's has a hyphen.
void tst_LocaleModule::portalFormat()
{
    LocaleModule& module = startModule(QStringLiteral("pt-BR"));
    QCOMPARE(module.getClientLocaleForPortal(), QStringLiteral("pt_BR"));
}

// In the rows that ask for a readable locale, the current one runs in the opposite direction. An
// answer taken from the current locale by mistake would therefore be wrong.
void tst_LocaleModule::isRightToLeft_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("expected");

    QTest::newRow("Arabic") << "de-DE"
                            << "ar-AE" << true;
    QTest::newRow("Hebrew") << "de-DE"
                            << "he-IL" << true;
    QTest::newRow("German") << "ar-AE"
                            << "de-DE" << false;
    QTest::newRow("ISO pair") << "de-DE"
                              << "ISR_heb" << true;
    QTest::newRow("current, right to left") << "he-IL"
                                            << "" << true;
    QTest::newRow("current, left to right") << "de-DE"
                                            << "" << false;
    // Qt's locale of any language and country is the default one, that is, the client locale.
    QTest::newRow("unreadable, right to left") << "ar-AE"
                                               << "garbage" << true;
    QTest::newRow("unreadable, left to right") << "de-DE"
                                               << "xx-YY" << false;
}

void tst_LocaleModule::isRightToLeft()
{
    QFETCH(QString, current);
    QFETCH(QString, asked);
    QFETCH(bool, expected);

    LocaleModule& module = startModule(current);
    // An unreadable locale must give an answer without raising an error, so both the signal and
    // the last exception are checked.
    QSignalSpy errors(&module, &ThrowingObject::exception);
    QCOMPARE(module.isRightToLeft(asked), expected);
    QCOMPARE(errors.count(), 0);
    QVERIFY(module.getLastException().value<QJsonValue>().isNull());
}

// Each row holds a call rather than a result, because the rows are built before any module has
// been started. conversions makes the call on a started one.
void tst_LocaleModule::conversions_data()
{
    QTest::addColumn<ModuleCall>("call");
    QTest::addColumn<QVariant>("expected");

    // Wraps the text in a QVariant, the type of the column and of what the calls return.
    auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };
    QTest::newRow("wordbench us") << ModuleCall([](ILocaleModule& m) {
        return m.wordbenchToClient(QStringLiteral("us"));
    }) << text("en-US");
    QTest::newRow("wordbench ww has no country")
        << ModuleCall([](ILocaleModule& m) { return m.wordbenchToClient(QStringLiteral("ww")); }) << text("");
    QTest::newRow("wordbench unknown") << ModuleCall([](ILocaleModule& m) {
        return m.wordbenchToClient(QStringLiteral("zz"));
    }) << text("");
    // The page may omit fuzzyMatch; the shorter meta method defaults it to true.
    QTest::newRow("to wordbench, fuzzy by default") << ModuleCall([](ILocaleModule& m) {
        // Called by name with one argument, as the page would do it. A direct call would have the
        // compiler fill in the default and would not reach the shorter meta method.
        QString result;
        QMetaObject::invokeMethod(
            &m, "clientToWordbench", Q_RETURN_ARG(QString, result), Q_ARG(QString, QStringLiteral("en-AU")));
        return QVariant(result);
    }) << text("en");
    // The counterpart of the row above: without fuzzy matching en-AU has no exact partner, and the
    // answer is "xx" instead of "en".
    QTest::newRow("to wordbench, exact") << ModuleCall([](ILocaleModule& m) {
        return m.clientToWordbench(QStringLiteral("en-AU"), false);
    }) << text("xx");
    QTest::newRow("to wordbench, unreadable")
        << ModuleCall([](ILocaleModule& m) { return m.clientToWordbench(QStringLiteral("garbage")); }) << text("xx");
    // CCC stands for the three-letter country and lll for the three-letter language, so de-DE
    // becomes DEU_deu. The "parse ISO pair" row goes the opposite way with the same pattern.
    QTest::newRow("format ISO pair") << ModuleCall([](ILocaleModule& m) {
        return m.format(QStringLiteral("de-DE"), QStringLiteral("CCC_lll"));
    }) << text("DEU_deu");
    QTest::newRow("format unreadable") << ModuleCall([](ILocaleModule& m) {
        return m.format(QStringLiteral("xx-YY"), QStringLiteral("ll-CC"));
    }) << text("");
    QTest::newRow("parse ISO pair") << ModuleCall([](ILocaleModule& m) {
        return m.parse(QStringLiteral("DEU_deu"), QStringLiteral("CCC_lll"));
    }) << text("de-DE");
    QTest::newRow("parse catalogue form")
        << ModuleCall([](ILocaleModule& m) { return m.parse(QStringLiteral("zh_TW"), QStringLiteral("ll_CC")); })
        << text("zh-TW");
    QTest::newRow("KID Germany") << ModuleCall([](ILocaleModule& m) {
        return m.clientToKIDCountry(QStringLiteral("de-DE"));
    }) << text("06");
    // A country without a number gives an empty text, not an error.
    QTest::newRow("KID outside numbering")
        << ModuleCall([](ILocaleModule& m) { return m.clientToKIDCountry(QStringLiteral("fr-BE")); }) << text("");
}

void tst_LocaleModule::conversions()
{
    QFETCH(ModuleCall, call);
    QFETCH(QVariant, expected);

    ILocaleModule& module = startModule(QStringLiteral("de-DE"));
    QCOMPARE(call(module), expected);
}

// Plays the page's part with raw messages of Qt's web channel protocol. Type 3 asks for the
// description of the objects, 6 calls a method and 7 subscribes to a signal; a message of type 1
// that comes back reports a signal.
void tst_LocaleModule::reachableAsLocaleServiceOnTheWebChannel()
{
    LocaleModule& module = startModule(QStringLiteral("de-DE"));
    QWebChannel channel;
    channel.registerObject(ILocaleModule::webChannelObjectName, &module);
    PageTransport page;
    channel.connectTo(&page);

    page.deliver({ { "type", 3 }, { "id", 1 } });
    // Runs the event loop until the reply is there, or fails after a time limit, so it does not
    // matter whether the channel answers at once.
    QTRY_VERIFY(!page.sent.isEmpty());
    const QJsonObject description = page.sent.takeFirst()["data"].toObject()["localeService"].toObject();
    QVERIFY(!description.isEmpty());
    // The description lists methods and signals as pairs of name and number, and later messages
    // use the number. A missing name gives -1.
    auto indexOf = [&description](const QString& group, const QString& name) {
        for (const QJsonValue& entry : description[group].toArray()) {
            if (entry.toArray().at(0).toString() == name)
                return entry.toArray().at(1).toInt();
        }
        return -1;
    };
    // Without this flag the test would pass if the property were missing, because the comparison
    // inside the loop would never run.
    bool clientLocaleFound = false;
    for (const QJsonValue& property : description["properties"].toArray()) {
        // In a property's entry the name stands at position 1 and the current value at position 3.
        if (property.toArray().at(1).toString() == QLatin1String("clientLocale")) {
            QCOMPARE(property.toArray().at(3).toString(), QStringLiteral("de-DE"));
            clientLocaleFound = true;
        }
    }
    QVERIFY(clientLocaleFound);

    page.deliver({ { "type", 6 },
        { "id", 2 },
        { "object", "localeService" },
        { "method", indexOf("methods", "wordbenchToClient(QString)") },
        { "args", QJsonArray { "us" } } });
    QTRY_VERIFY(!page.sent.isEmpty());
    QCOMPARE(page.sent.takeFirst()["data"].toString(), QStringLiteral("en-US"));

    // The subscription has to come before the change of locale, since the channel forwards this
    // signal only to pages that asked for it.
    page.deliver({ { "type", 7 }, { "object", "localeService" }, { "signal", indexOf("signals", "languageChanged") } });
    page.deliver({ { "type", 6 },
        { "id", 3 },
        { "object", "localeService" },
        { "method", indexOf("methods", "setClientLocale(QString)") },
        { "args", QJsonArray { "fr-FR" } } });
    // Both the reply to the call and the signal are expected. Their order is left open, so the
    // loop below searches all messages for the signal.
    QTRY_VERIFY(page.sent.size() >= 2);
    bool languageChangedSent = false;
    for (const QJsonObject& message : qAsConst(page.sent))
        languageChangedSent
            |= message["type"].toInt() == 1 && message["signal"].toInt() == indexOf("signals", "languageChanged");
    QVERIFY(languageChangedSent);
    // A change made by the page reaches the settings file just as one made in C++ does.
    QCOMPARE(storedLocale().toString(), QStringLiteral("fr-FR"));
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Declared after the application object and so destroyed before it, which leaves the
    // application in place for as long as the tests need it.
    tst_LocaleModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LocaleModule.moc"
