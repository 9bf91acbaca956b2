/*
 * Relays locale and translation calls from the page to the locale module and sends the module's
 * change signals back. A new locale goes down through the setter, and the page hears of it only
 * when the module emits its own signal, since nothing is emitted here directly. Once the module is
 * gone, the setter does nothing and the queries return a neutral value.
 */
#include "client/modules/shell/gui/channel/LocaleFacade.h"

#include "client/modules/foundation/localization/ILocaleModule.h"

using Modules::Locale::ILocaleModule;

LocaleFacade::LocaleFacade(ILocaleModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
    // Signal-to-signal connections: the module's signal is emitted again as this object's own,
    // with no slot in between.
    connect(module, &ILocaleModule::languageChanged, this, &LocaleFacade::languageChanged);
    connect(module, &ILocaleModule::clientLocaleChanged, this, &LocaleFacade::clientLocaleChanged);
}

void LocaleFacade::setClientLocale(const QString& newLocale)
{
    if (m_module)
        m_module->setClientLocale(newLocale);
}

QString LocaleFacade::getClientLocaleForPortal()
{
    return m_module ? m_module->getClientLocaleForPortal() : QString();
}

QString LocaleFacade::getClientLocale()
{
    return m_module ? m_module->getClientLocale() : QString();
}

bool LocaleFacade::isRightToLeft(const QString& clientLocale)
{
    // Without a module every locale counts as left-to-right.
    return m_module && m_module->isRightToLeft(clientLocale);
}

QString LocaleFacade::translate(const QString& context, const QString& sourceText, const QString& disambiguation, int n)
{
    // The source text is the fallback, so a label stays readable without a module: "Play" comes
    // back as "Play".
    return m_module ? m_module->translate(context, sourceText, disambiguation, n) : sourceText;
}

QString LocaleFacade::translateId(const QString& id, int n)
{
    // No source text is at hand here, so the id itself is the fallback.
    return m_module ? m_module->translateId(id, n) : id;
}

QString LocaleFacade::wordbenchToClient(const QString& wordbenchCode)
{
    return m_module ? m_module->wordbenchToClient(wordbenchCode) : QString();
}

QString LocaleFacade::clientToWordbench(const QString& clientLocale, bool fuzzyMatch)
{
    return m_module ? m_module->clientToWordbench(clientLocale, fuzzyMatch) : QString();
}

QString LocaleFacade::format(const QString& clientLocale, const QString& format)
{
    return m_module ? m_module->format(clientLocale, format) : QString();
}

QString LocaleFacade::parse(const QString& locale, const QString& format)
{
    return m_module ? m_module->parse(locale, format) : QString();
}

QString LocaleFacade::clientToKIDCountry(const QString& clientLocale)
{
    return m_module ? m_module->clientToKIDCountry(clientLocale) : QString();
}

#include "moc_LocaleFacade.cpp"
