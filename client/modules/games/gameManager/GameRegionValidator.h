#pragma once

class IGame;

// Whether a game's region fits its product data, checked before a new game object is accepted.
namespace GameRegionValidator {

// A coupled game's region must be one of the product's supported locales (as "ll-cc" or "ll_cc"); another
// game's region one of the product's region ids, or none at all. Says why in the log when it does not.
bool validate(const IGame* game);

}
