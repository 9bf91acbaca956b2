/*
 * Converts text strictly between UTF-16 and UTF-8, strips the program's name from an argument
 * list, counts differing positions of two texts, and makes and checks UUID texts. The functions
 * share no state. Both conversions throw on malformed input instead of putting a replacement
 * character in its place, so a text that one of them accepts comes back unchanged through the
 * other.
 */
#include "shared/utils/StringHelpers.h"

#include "shared/exceptions/Parameter.h"
#include "shared/platform/ExecutablePath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace StringHelpers {

namespace {

// Accepts ASCII characters only; digits of other scripts, which QChar::isDigit would let through,
// fail.
bool isHexDigit(QChar character)
{
    const char16_t unit = character.unicode();
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Picks the length by the size of the code point, then stores six bits in each byte after the
// first: U+20AC becomes E2 82 AC. Nothing is checked here, so the caller must have ruled out
// surrogates and values above 0x10FFFF.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    // A lower bound only: each UTF-16 unit yields at least one byte, and the string grows when
    // there are more.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1]))
                throw std::range_error("toUtf8: unpaired high surrogate");
            // Each half carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            // Steps over the low half, which the next round would otherwise refuse as unpaired.
            ++i;
        } else if (isLowSurrogate(unit)) {
            throw std::range_error("toUtf8: unpaired low surrogate");
        }
        appendUtf8(out, unit);
    }
    return out;
}

std::u16string fromUtf8(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length;
        char32_t codePoint;
        char32_t minimum;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
            minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            // The smallest value that needs this many bytes. A lower one is an overlong form: C0
            // 80 decodes to 0, below 0x80, and is refused after the loop.
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            throw std::range_error("fromUtf8: invalid lead byte");
        }
        // Has to come before the loop below, which reads length - 1 bytes past the lead without
        // checking the end.
        if (i + static_cast<std::size_t>(length) > text.size())
            throw std::range_error("fromUtf8: truncated sequence");
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::range_error("fromUtf8: invalid continuation byte");
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The bit patterns alone admit more than Unicode has: F7 BF BF BF passes every test above
        // and decodes to 0x1FFFFF.
        if (codePoint < minimum || codePoint > 0x10FFFF || isHighSurrogate(codePoint) || isLowSurrogate(codePoint))
            throw std::range_error("fromUtf8: invalid code point");
        if (codePoint >= 0x10000) {
            // The reverse of the sum in toUtf8: 0x1F600 leaves 0xF600, whose upper ten bits give
            // D83D and lower ten DE00.
            codePoint -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            out += static_cast<char16_t>(codePoint);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

QStringList argumentsWithoutProgram(const QStringList& arguments)
{
    // applicationFilePath() needs an application object, so before one exists the path comes from
    // the platform layer.
    const QString programPath
        = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : ExecutablePath::current();
    const QString programName = QFileInfo(programPath).fileName();
    // The test for an empty name matters because every text contains the empty string, and a real
    // argument would be dropped. Searching within the entry lets both a bare name and a full path
    // match.
    if (arguments.isEmpty() || programName.isEmpty() || !arguments.first().contains(programName, Qt::CaseSensitive))
        return arguments;
    return arguments.mid(1);
}

int hammingDistance(const QString& a, const QString& b)
{
    // The loop below indexes b by the length of a, so unequal lengths must be stopped here.
    if (a.size() != b.size())
        throw Exceptions::Parameter::Invalid(
            QStringLiteral("Arguments must have the same length."), nullptr, ZK_SITE, QString(), QString());
    int distance = 0;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i))
            ++distance;
    }
    return distance;
}

QString createUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isUuidString(const QString& text)
{
    // Places counted from zero, between the groups of 8, 4, 4, 4 and 12 digits.
    static const int hyphens[] = { 8, 13, 18, 23 };
    constexpr int uuidLength = 36;
    if (text.size() != uuidLength)
        return false;
    for (int i = 0; i < uuidLength; ++i) {
        const QChar character = text.at(i);
        const bool hyphenPlace = std::find(std::begin(hyphens), std::end(hyphens), i) != std::end(hyphens);
        // Only the form is tested; the digits that tell a UUID's version and variant may have any
        // value.
        if (hyphenPlace ? character != QLatin1Char('-') : !isHexDigit(character))
            return false;
    }
    return true;
}

}
