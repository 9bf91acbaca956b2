/*
 * Keeps the running locale, the stored setting and the installed translations in step.
 * initialize() reads the stored text, lets ClientLocale choose from it and installs the
 * catalogues. A later change is stored first and then read back through the same steps, so both
 * routes share one way of choosing. The conversion methods hold no state and go through the shared
 * Locale type.
 */
#include "client/modules/foundation/localization/LocaleModule.h"

#include "client/modules/foundation/localization/LocaleModuleException.h"
#include "shared/constants/Constants.h"
#include "shared/localization/Locale.h"
#include "shared/localization/TranslationsLoader.h"
#include "shared/utils/IOExceptions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

#include <exception>

namespace Modules::Locale {

const QString LocaleModule::settingsGroup = QStringLiteral("MainApp");
const QString LocaleModule::localeKey = QStringLiteral("Locale");

namespace {

const QString portalFormat = QStringLiteral("ll_CC");

// The user-scope settings: the registry store's HKEY_CURRENT_USER\SOFTWARE\<company>\<application>, whose
// INI file this is, so that the store and this module see the same value.
std::unique_ptr<QSettings> userSettings()
{
    // Sections count from 0, so a text of the form HKEY_CURRENT_USER\SOFTWARE\Example yields
    // Example.
    const QString company = Constants::companyRegistryPathCurrentUser.section(QLatin1Char('\\'), 2, 2);
    auto settings
        = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, company, Constants::applicationName);
    // The group stays open on the returned object, so callers use the bare key: Locale stands for
    // MainApp/Locale.
    settings->beginGroup(LocaleModule::settingsGroup);
    return settings;
}

::Locale parseClientLocale(const QString& text)
{
    return ::Locale::parse(text, QString());
}

}

LocaleModule::LocaleModule(QObject* parent)
    : ILocaleModule(parent)
    , m_translationsLoader(std::make_unique<TranslationsLoader>())
{
    // Set in the constructor so that the access is in place before initialize() first installs
    // translators.
    m_translationsLoader->setLayoutDirectionAccess({ &QGuiApplication::layoutDirection,
        [](Qt::LayoutDirection direction) { QGuiApplication::setLayoutDirection(direction); } });
}

// Defined here because the header only forward-declares TranslationsLoader, and unique_ptr needs
// the complete type to delete it.
LocaleModule::~LocaleModule() = default;

void LocaleModule::initialize()
{
    // No signal is emitted for the start-up choice; listeners have to ask getClientLocale() for
    // it.
    m_initialSelection = ClientLocale::apply(loadClientLocale());
    m_clientLocale = m_initialSelection.locale;
    m_translationsLoader->installTranslators();
}

QString LocaleModule::loadClientLocale() const
{
    // A missing key gives an empty text, not an error.
    return userSettings()->value(localeKey).toString();
}

void LocaleModule::saveClientLocale(const QString& locale)
{
    const std::unique_ptr<QSettings> settings = userSettings();
    settings->setValue(localeKey, locale);
    // Writes at once, so that status() below can report a failed write to the caller.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw Exceptions::IO::File::Write(
            QStringLiteral("Could not store the client locale"), this, ZK_SITE, settings->fileName());
}

// Writes what initialize() chose, and later changes do not update that selection. Calling this
// after setClientLocale() would put the start-up locale back into the store.
void LocaleModule::saveClientLocaleIfChanged()
{
    // Before initialize() there is no selection to write, and an empty text would wipe the stored one.
    if (m_initialSelection.fromSetting && !m_initialSelection.locale.isEmpty())
        saveClientLocale(m_initialSelection.locale);
}

void LocaleModule::setClientLocale(const QString& newLocale)
{
    // The texts are compared exactly, and an equal one causes neither a write nor a signal.
    if (newLocale == m_clientLocale)
        return;
    bool supported = false;
    const QString target = ClientLocale::toSupportedLocale(newLocale, &supported).format(::Locale::clientFormat);
    if (!supported)
        LOG_WARN("Tried to set unsupported locale %1 falling back to %2", newLocale, target);
    // If this throws, the running locale and the catalogues are still unchanged and no signal has
    // been sent.
    saveClientLocale(target);
    // What the client uses from now on is what was stored.
    reloadClientLocale();
    // Sent even when the nearest supported locale turns out to be the current one, a case in which
    // clientLocaleChanged stays silent.
    emit languageChanged();
}

void LocaleModule::reloadClientLocale()
{
    const ClientLocale::Selection selection = ClientLocale::apply(loadClientLocale());
    if (selection.locale != m_clientLocale) {
        // Assigned before the signal so that a slot calling getClientLocale() sees the new value.
        // The catalogues follow only after the signal, so slots that need new texts must wait for
        // languageChanged.
        m_clientLocale = selection.locale;
        emit clientLocaleChanged(m_clientLocale);
    }
    m_translationsLoader->installTranslators();
}

QString LocaleModule::getClientLocaleForPortal()
{
    return format(getClientLocale(), portalFormat);
}

QString LocaleModule::getClientLocale()
{
    return m_clientLocale;
}

// Failures do not leave this method: they are kept as the module's last exception and the result
// is false. False alone therefore does not prove a left-to-right locale.
bool LocaleModule::isRightToLeft(const QString& clientLocale)
{
    clearLastException();
    try {
        const QString text = clientLocale.isEmpty() ? getClientLocale() : clientLocale;
        return parseClientLocale(text).toQLocale().textDirection() == Qt::RightToLeft;
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.toString());
        Exceptions::LocaleModule wrapped(error.message(), this, ZK_SITE);
        wrapped.setNestedException(error);
        keepException(wrapped);
    } catch (const std::exception& error) {
        keepStdException(error);
    } catch (...) {
        keepUnknownException();
    }
    return false;
}

QString LocaleModule::translate(const QString& context, const QString& sourceText, const QString& disambiguation, int n)
{
    // The temporary UTF-8 arrays live until the end of the full expression, so the pointers stay
    // valid during the call.
    return QCoreApplication::translate(
        context.toUtf8().constData(), sourceText.toUtf8().constData(), disambiguation.toUtf8().constData(), n);
}

QString LocaleModule::translateId(const QString& id, int n)
{
    return qtTrId(id.toUtf8().constData(), n);
}

QString LocaleModule::wordbenchToClient(const QString& wordbenchCode)
{
    return ::Locale::fromWordbenchCode(wordbenchCode).format(::Locale::clientFormat);
}

QString LocaleModule::clientToWordbench(const QString& clientLocale, bool fuzzyMatch)
{
    return parseClientLocale(clientLocale).toWordbenchCode(fuzzyMatch);
}

QString LocaleModule::format(const QString& clientLocale, const QString& format)
{
    return parseClientLocale(clientLocale).format(format);
}

QString LocaleModule::parse(const QString& locale, const QString& format)
{
    // The counterpart of format(): the given format describes the input here, and the result is in
    // the client's form.
    return ::Locale::parse(locale, format).format(::Locale::clientFormat);
}

QString LocaleModule::clientToKIDCountry(const QString& clientLocale)
{
    return parseClientLocale(clientLocale).kidCountryCode();
}

}

#include "moc_LocaleModule.cpp"
