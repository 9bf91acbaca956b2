#pragma once

#include <QMetaEnum>

#include <optional>

// Several enumerations of the client share key names but not numbers (the patching object's and the game
// information's operations and statuses, failure reasons and message codes). A value goes from one to the other
// by its key name only; a number taken across would name another thing.
namespace EnumConversion {

// The value of To whose key name is that of value; nothing when To has no such key or value has no key.
template <typename To, typename From> std::optional<To> byKey(From value)
{
    const char* key = QMetaEnum::fromType<From>().valueToKey(int(value));
    if (!key)
        return std::nullopt;
    bool found = false;
    const int converted = QMetaEnum::fromType<To>().keyToValue(key, &found);
    if (!found)
        return std::nullopt;
    return To(converted);
}

}
