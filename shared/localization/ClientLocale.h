#pragma once

#include "shared/localization/Locale.h"

#include <QSet>
#include <QString>

// The client locale: the one locale, from a fixed list, in which the client shows its own texts. It comes
// from the stored setting, or from the system's user-interface language when nothing usable is stored, and
// is the process-wide default QLocale while the client runs.
namespace ClientLocale {

struct Selection
{
    // The chosen client locale, "ll-CC".
    QString locale;
    // False when the stored text was empty or unsupported and the system's language decided.
    bool fromSetting = true;
};

// The locale that the client falls back to when nothing else fits.
extern const QString defaultLocale;

// The client locales that the client has texts for, "ll-CC".
const QSet<QString>& supportedLocales();

// The supported locale for a locale text in any form that Locale::parse reads without a pattern (de-DE,
// de_DE, DEU_deu): the text's own locale when it is supported, else the fallback of its language.
Locale toSupportedLocale(const QString& text, bool* supported = nullptr);

// Chooses the client locale from the stored text and makes it the default QLocale.
Selection apply(const QString& storedText);

}
