#pragma once

#include "shared/localization/ClientLocale.h"
#include "client/modules/foundation/localization/ILocaleModule.h"

#include <memory>

class TranslationsLoader;

namespace Modules::Locale {

// Chooses the client locale at start-up (stored setting, else the system's language), keeps the translation
// catalogues in step with it and stores the user's choice in the user-scope setting "MainApp/Locale".
class LocaleModule : public ILocaleModule
{
    Q_OBJECT
public:
    static const QString settingsGroup;
    static const QString localeKey;

    explicit LocaleModule(QObject* parent = nullptr);
    ~LocaleModule() override;

    void initialize() override;

    void saveClientLocale(const QString& locale) override;
    Q_INVOKABLE void setClientLocale(const QString& newLocale) override;
    Q_INVOKABLE QString getClientLocaleForPortal() override;
    Q_INVOKABLE QString getClientLocale() override;
    Q_INVOKABLE bool isRightToLeft(const QString& clientLocale = QString()) override;
    Q_INVOKABLE QString translate(const QString& context,
        const QString& sourceText,
        const QString& disambiguation = QString(),
        int n = -1) override;
    Q_INVOKABLE QString translateId(const QString& id, int n = -1) override;
    Q_INVOKABLE QString wordbenchToClient(const QString& wordbenchCode) override;
    Q_INVOKABLE QString clientToWordbench(const QString& clientLocale, bool fuzzyMatch = true) override;
    Q_INVOKABLE QString format(const QString& clientLocale, const QString& format) override;
    Q_INVOKABLE QString parse(const QString& locale, const QString& format) override;
    Q_INVOKABLE QString clientToKIDCountry(const QString& clientLocale) override;

    // Writes a locale taken from the stored setting back in its normalised form; a locale that followed the
    // system's language is not stored, so later starts keep following the system until the user picks one.
    // Called once, when all base modules are initialised.
    void saveClientLocaleIfChanged();

    // What initialize() chose.
    ClientLocale::Selection initialSelection() const { return m_initialSelection; }

private:
    QString loadClientLocale() const;
    void reloadClientLocale();

    QString m_clientLocale;
    ClientLocale::Selection m_initialSelection;
    std::unique_ptr<TranslationsLoader> m_translationsLoader;
};

}
