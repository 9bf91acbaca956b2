#pragma once

#include "shared/localization/Locale.h"
#include "shared/logging/ObjectLogContext.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTranslator;

// Installs the translation catalogues of the default QLocale into the application: Qt's own ("qt") and the
// client's ("client"), from the "translations" folder next to the program, and turns the application's layout
// direction to the locale's where the program has one (setLayoutDirectionAccess). Call it after
// ClientLocale::apply, which sets the default QLocale.
class TranslationsLoader : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static const QString qtCatalogue;
    static const QString clientCatalogue;
    // The folder next to the program that holds the catalogues.
    static const QString translationsFolder;

    // How the loader reads and sets the application's layout direction. A program with windows hands it
    // QGuiApplication's; without one, the locale's direction concerns nobody and the loader leaves it.
    struct LayoutDirectionAccess
    {
        std::function<Qt::LayoutDirection()> get;
        std::function<void(Qt::LayoutDirection)> set;
    };

    explicit TranslationsLoader(QObject* parent = nullptr);
    ~TranslationsLoader() override;

    void setLayoutDirectionAccess(LayoutDirectionAccess access) { m_layoutDirection = std::move(access); }

    // Replaces the catalogues this loader installed before. A catalogue that cannot be set up is logged and
    // its texts stay untranslated; nothing escapes.
    void installTranslators();

    // Loads "<name>_<ll_CC>" into the translator; throws when the file cannot be read or is empty.
    void loadTranslation(QTranslator& translator, const QString& name, const Locale& locale) const;
    // Throws when the application refuses the translator.
    void installTranslator(QTranslator& translator);

    QString translationsDirectory() const { return m_translationsDirectory; }
    // Where Qt's own catalogue is looked for when the program's folder has none: Qt's translations folder,
    // where the distribution installs it.
    QString qtTranslationsDirectory() const { return m_qtTranslationsDirectory; }
    void setQtTranslationsDirectory(const QString& directory) { m_qtTranslationsDirectory = directory; }

    // The translators this loader has installed, in installation order.
    QList<QTranslator*> translators() const { return m_translators; }

private:
    void setUpCatalogue(const QString& name, const Locale& locale, const QString& failureMessage, int failureLevel);

    QString m_translationsDirectory;
    QString m_qtTranslationsDirectory;
    QList<QTranslator*> m_translators;
    LayoutDirectionAccess m_layoutDirection;
};
