#include "client/modules/games/gameConfiguration/GameConfigurationOption.h"

int GameConfigurationOption::valueOf(const QMetaEnum& enumeration, const QString& name)
{
    // QMetaEnum::keyToValue would also take "GameConfigurationOption::Forced"; the platform's texts are bare
    // enumerator names and nothing else.
    for (int i = 0; i < enumeration.keyCount(); ++i) {
        if (name == QLatin1String(enumeration.key(i)))
            return enumeration.value(i);
    }
    return -1;
}

QString GameConfigurationOption::nameOf(const QMetaEnum& enumeration, int value)
{
    return QString::fromLatin1(enumeration.valueToKey(value));
}

#include "moc_GameConfigurationOption.cpp"
