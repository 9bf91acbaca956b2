/*
 * Settles which supported locale the client runs in and makes it the process-wide default QLocale.
 * apply takes the stored text if its locale is listed, otherwise the system's first user-interface
 * language, and passes either through toSupportedLocale, which returns a listed locale or a
 * fallback. Call apply before TranslationsLoader::installTranslators, which reads the default
 * QLocale set here.
 */
#include "shared/localization/ClientLocale.h"

#include "shared/logging/Logging.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace ClientLocale {

const QString defaultLocale = QStringLiteral("en-GB");

namespace {

// Languages that have no locale of their own in the list but one that their speakers read.
const QHash<QString, QString>& languageFallbacks()
{
    // Keys are lower-case three-letter codes as languageCode3 returns them. Each value has to be
    // listed in supportedLocales, since toSupportedLocale returns it without checking again.
    static const QHash<QString, QString> fallbacks = {
        { QStringLiteral("nno"), QStringLiteral("nb-NO") },
        { QStringLiteral("nob"), QStringLiteral("nb-NO") },
        { QStringLiteral("nor"), QStringLiteral("nb-NO") },
        { QStringLiteral("bos"), QStringLiteral("en-GB") },
    };
    return fallbacks;
}

// The system's first preferred user-interface language. Qt resolves a language tag to the nearest locale it
// has data for, which may lie in another country (bs-HR becomes bs-BA); the country that the tag names wins,
// so that a language is only taken for a country its speaker chose.
Locale systemLanguage()
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    if (uiLanguages.isEmpty())
        return Locale::fromQLocale(QLocale());
    const QString tag = uiLanguages.first();
    Locale locale = Locale::fromQLocale(QLocale(tag));
    static const QRegularExpression region(QStringLiteral("^[A-Za-z]{2}$"));
    // For zh-Hant-TW the parts are zh, Hant and TW: the search starts at 1 because the language
    // itself has two letters, Hant fails the two-letter test, and TW sets the country. A region
    // missing from the tables leaves Qt's country in place.
    const QStringList subtags = tag.split(QRegularExpression(QStringLiteral("[-_.@]")));
    for (int index = 1; index < subtags.size(); ++index) {
        if (region.match(subtags[index]).hasMatch()) {
            locale.setCountryCode(subtags[index]);
            break;
        }
    }
    return locale;
}

}

const QSet<QString>& supportedLocales()
{
    // Lookups compare with text in Locale::clientFormat, so an entry with another letter case or
    // separator would never match.
    static const QSet<QString> locales = {
        QStringLiteral("ar-AE"),
        QStringLiteral("bg-BG"),
        QStringLiteral("bs-BA"),
        QStringLiteral("cs-CZ"),
        QStringLiteral("da-DK"),
        QStringLiteral("de-DE"),
        QStringLiteral("el-GR"),
        QStringLiteral("en-GB"),
        QStringLiteral("en-US"),
        QStringLiteral("es-AR"),
        QStringLiteral("es-CO"),
        QStringLiteral("es-ES"),
        QStringLiteral("es-MX"),
        QStringLiteral("es-PE"),
        QStringLiteral("et-EE"),
        QStringLiteral("fi-FI"),
        QStringLiteral("fr-FR"),
        QStringLiteral("he-IL"),
        QStringLiteral("hr-HR"),
        QStringLiteral("hu-HU"),
        QStringLiteral("it-IT"),
        QStringLiteral("ja-JP"),
        QStringLiteral("lt-LT"),
        QStringLiteral("lv-LV"),
        QStringLiteral("nl-NL"),
        QStringLiteral("nb-NO"),
        QStringLiteral("pl-PL"),
        QStringLiteral("pt-BR"),
        QStringLiteral("pt-PT"),
        QStringLiteral("ro-RO"),
        QStringLiteral("ru-RU"),
        QStringLiteral("sk-SK"),
        QStringLiteral("sl-SI"),
        QStringLiteral("sr-RS"),
        QStringLiteral("sv-SE"),
        QStringLiteral("tr-TR"),
        QStringLiteral("uk-UA"),
        QStringLiteral("zh-TW"),
    };
    return locales;
}

Locale toSupportedLocale(const QString& text, bool* supported)
{
    const Locale parsed = Locale::parse(text, QString());
    const bool isSupported = supportedLocales().contains(parsed.format(Locale::clientFormat));
    if (supported)
        *supported = isSupported;
    if (isSupported)
        return parsed;
    // Only the language decides here: de-AT is not listed and deu has no entry, so the result is
    // en-GB, not de-DE, while nn-NO becomes nb-NO. An unset language has an empty code and also
    // ends at the default.
    const QString fallback = languageFallbacks().value(parsed.languageCode3(), defaultLocale);
    return Locale::parse(fallback, QString());
}

Selection apply(const QString& storedText)
{
    LOG_USE_LOGGER("ClientLocale");
    Selection selection;
    QString text = storedText;
    if (!text.isEmpty()) {
        bool supported = false;
        toSupportedLocale(text, &supported);
        if (!supported)
            text.clear();
    }
    if (text.isEmpty()) {
        selection.fromSetting = false;
        LOG_INFO("Could not find locale setting. Using system locale.");
        text = systemLanguage().format(Locale::clientFormat);
    }

    // A usable stored text comes back as the same locale; the system's language may still be
    // unlisted, or its text null, and is replaced by a fallback here.
    const Locale selected = toSupportedLocale(text);
    selection.locale = selected.format(Locale::clientFormat);
    LOG_INFO("Locale set to: %1", selection.locale);
    QLocale::setDefault(selected.toQLocale());
    return selection;
}

}
