#pragma once

#include <QStringList>

#include <string>

namespace StringHelpers {

// UTF-16 to UTF-8, surrogate pairs combined into one code point. Throws std::range_error on a lone surrogate.
std::string toUtf8(const std::u16string& text);

// UTF-8 to UTF-16, code points above U+FFFF as surrogate pairs. Throws std::range_error on bytes that are not
// well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, truncated sequences).
std::u16string fromUtf8(const std::string& text);

// The command-line arguments without their first entry when that entry names this program (it contains the
// program's file name, case-sensitively); otherwise the list unchanged.
QStringList argumentsWithoutProgram(const QStringList& arguments);

// The number of positions at which two texts of one length hold different UTF-16 code units. Throws
// Exceptions::Parameter::Invalid when the lengths differ.
int hammingDistance(const QString& a, const QString& b);

// A new random UUID as its 36 characters without braces, in lower case.
QString createUuidString();

// Whether the text has the form createUuidString gives, in either letter case: 36 characters, "-" as the 9th,
// 14th, 19th and 24th and a hexadecimal digit everywhere else. Code that takes an id stored by somebody else
// checks it with this before it relies on it.
bool isUuidString(const QString& text);

}
