#pragma once

#include <string>
#include <vector>

// A dotted version text such as "2.0.37", kept as its parts. Two versions compare part by part, each part being
// a number optionally followed by a suffix ("0-beta", "rc1"); only the parts both versions have count.
class VersionNumber
{
public:
    enum Comparison {
        Lower = 0,
        Higher = 1,
        Equal = 2,
    };

    VersionNumber() = default;
    // Splits at every "." and keeps empty pieces ("1..2" has three parts, "" has one).
    explicit VersionNumber(const std::string& text);

    std::string toString() const;
    const std::vector<std::string>& parts() const { return m_parts; }

    // Lower (0) when a is lower than b, Higher (1) when higher, Equal (2) when they count as equal.
    static int compare(const VersionNumber& a, const VersionNumber& b);

    // The leading unsigned decimal number of a part; 0 when it has none or it does not fit in 32 bits.
    static unsigned int partNumber(const std::string& part);
    // The part without its leading digits.
    static std::string partSuffix(const std::string& part);

    friend bool operator!=(const VersionNumber& a, const VersionNumber& b) { return compare(a, b) != Equal; }
    friend bool operator<(const VersionNumber& a, const VersionNumber& b) { return compare(a, b) == Lower; }

private:
    std::vector<std::string> m_parts;
};
