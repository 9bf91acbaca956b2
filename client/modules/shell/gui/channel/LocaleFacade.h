/*
 * Declares the locale object the page talks to: one writable property whose getter and setter can
 * also be called directly, plus invokable lookups and conversions. The property's notify signal
 * carries the locale, while the language signal has no argument.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace Modules::Locale {
class ILocaleModule;
}

// The client's locale and texts as the page uses them ("localeService").
class LocaleFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString clientLocale READ getClientLocale WRITE setClientLocale NOTIFY clientLocaleChanged)
public:
    LocaleFacade(Modules::Locale::ILocaleModule* module, QObject* parent);

    Q_INVOKABLE void setClientLocale(const QString& newLocale);
    Q_INVOKABLE QString getClientLocaleForPortal();
    Q_INVOKABLE QString getClientLocale();
    Q_INVOKABLE bool isRightToLeft(const QString& clientLocale = QString());
    // The default of -1 for n matches QCoreApplication::translate, where it means that the text
    // has no count to choose a plural form by.
    Q_INVOKABLE QString translate(
        const QString& context, const QString& sourceText, const QString& disambiguation = QString(), int n = -1);
    Q_INVOKABLE QString translateId(const QString& id, int n = -1);
    Q_INVOKABLE QString wordbenchToClient(const QString& wordbenchCode);
    Q_INVOKABLE QString clientToWordbench(const QString& clientLocale, bool fuzzyMatch = true);
    Q_INVOKABLE QString format(const QString& clientLocale, const QString& format);
    Q_INVOKABLE QString parse(const QString& locale, const QString& format);
    Q_INVOKABLE QString clientToKIDCountry(const QString& clientLocale);

signals:
    void languageChanged();
    // Follows the module's signal, not the setter, so it also covers changes made elsewhere than
    // through this object.
    void clientLocaleChanged(QString clientLocale);

private:
    QPointer<Modules::Locale::ILocaleModule> m_module;
};
