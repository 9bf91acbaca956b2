#pragma once

#include "shared/module/Module.h"

#include <QString>

namespace Modules::Locale {

// The client locale of the running client ("ll-CC"), its translations and the locale conversions that the
// page and the other modules use. The page reaches it as the web channel object webChannelObjectName.
class ILocaleModule : public Module
{
    Q_OBJECT
    Q_PROPERTY(QString clientLocale READ getClientLocale WRITE setClientLocale NOTIFY clientLocaleChanged)
public:
    static const QString webChannelObjectName;

    using Module::Module;

    // Stores the locale text as the user's choice.
    virtual void saveClientLocale(const QString& locale) = 0;

    // Switches to the supported locale nearest to newLocale, stores it and re-installs the catalogues.
    Q_INVOKABLE virtual void setClientLocale(const QString& newLocale) = 0;
    // The client locale in the portal's form, "ll_CC".
    Q_INVOKABLE virtual QString getClientLocaleForPortal() = 0;
    Q_INVOKABLE virtual QString getClientLocale() = 0;
    // For the given locale text, or the client locale when it is empty.
    Q_INVOKABLE virtual bool isRightToLeft(const QString& clientLocale = QString()) = 0;
    Q_INVOKABLE virtual QString translate(
        const QString& context, const QString& sourceText, const QString& disambiguation = QString(), int n = -1)
        = 0;
    Q_INVOKABLE virtual QString translateId(const QString& id, int n = -1) = 0;
    Q_INVOKABLE virtual QString wordbenchToClient(const QString& wordbenchCode) = 0;
    Q_INVOKABLE virtual QString clientToWordbench(const QString& clientLocale, bool fuzzyMatch = true) = 0;
    Q_INVOKABLE virtual QString format(const QString& clientLocale, const QString& format) = 0;
    Q_INVOKABLE virtual QString parse(const QString& locale, const QString& format) = 0;
    Q_INVOKABLE virtual QString clientToKIDCountry(const QString& clientLocale) = 0;

signals:
    // After every accepted setClientLocale, when the new catalogues are installed.
    void languageChanged();
    // When the locale text changed; the default QLocale is already the new one.
    void clientLocaleChanged(QString clientLocale);
};

}
