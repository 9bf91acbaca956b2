/*
 * Splits a dotted version into parts and ranks two versions from left to right. Each part is read
 * twice, once for its number and once for its suffix, and the comparison stops at the first place
 * that decides. The parts keep their original text, so joining them gives back the text that was
 * split.
 */
#include "shared/utils/VersionNumber.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

VersionNumber::VersionNumber(const std::string& text)
{
    std::string::size_type start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string::npos) {
            // The piece after the last dot is added even when empty, so a parsed version has at
            // least one part.
            m_parts.push_back(text.substr(start));
            break;
        }
        m_parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

std::string VersionNumber::toString() const
{
    std::string text;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (i > 0)
            text += '.';
        text += m_parts[i];
    }
    return text;
}

unsigned int VersionNumber::partNumber(const std::string& part)
{
    // The rules of the standard unsigned conversion: leading white space, then an optional sign, then digits;
    // a negative number wraps around as unsigned arithmetic does.
    std::size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i])))
        ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
        negative = part[i] == '-';
        ++i;
    }
    if (i >= part.size() || !std::isdigit(static_cast<unsigned char>(part[i])))
        return 0;
    std::uint64_t value = 0;
    for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(part[i] - '0');
        // Checked after every digit, so the 64-bit value cannot overflow however long the part is.
        if (value > UINT32_MAX)
            return 0;
    }
    const auto number = static_cast<std::uint32_t>(value);
    // "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - number) : number;
}

std::string VersionNumber::partSuffix(const std::string& part)
{
    // Skips digits only, whereas partNumber also passes over white space and a sign: the suffix of
    // "-1" is the whole "-1".
    const auto firstNonDigit = std::find_if(part.begin(), part.end(), [](char c) { return c < '0' || c > '9'; });
    return std::string(firstNonDigit, part.end());
}

int VersionNumber::compare(const VersionNumber& a, const VersionNumber& b)
{
    // Parts beyond the shorter version are ignored, so "2.0" and "2.0.37" compare as Equal.
    const std::size_t count = std::min(a.m_parts.size(), b.m_parts.size());
    // Once both versions showed a suffix at the same place, the suffixes themselves are not ordered; what
    // follows only decides against a part that has nothing to compare with.
    bool suffixSeen = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& pa = a.m_parts[i];
        const std::string& pb = b.m_parts[i];
        const unsigned int na = partNumber(pa);
        const unsigned int nb = partNumber(pb);
        const std::string sa = partSuffix(pa);
        const std::string sb = partSuffix(pb);
        if (!suffixSeen) {
            if (na < nb)
                return Lower;
            if (na > nb)
                return Higher;
            if (sa.empty() && sb.empty())
                continue;
            // With equal numbers the part without a suffix ranks higher: "1.0" is above
            // "1.0-beta".
            if (sa.empty())
                return Higher;
            if (sb.empty())
                return Lower;
            // From here on the numbers of later parts decide only where neither part has a suffix:
            // "1.0-a.5" is Lower than "1.0-b.7" because of 5 and 7, not because of the letters.
            suffixSeen = true;
            continue;
        }
        if (sa.empty() && sb.empty()) {
            if (na < nb)
                return Lower;
            if (na > nb)
                return Higher;
        }
        if (pa.empty() && !sb.empty())
            return Lower;
        if (!sa.empty())
            continue;
        if (sb == pb)
            return Lower;
    }
    return Equal;
}
