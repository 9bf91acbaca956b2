#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lumet {

// The fixed tables of extension-to-MIME-type pairs that the UI package is served by: the long-standing table and
// the web's newer types that it lacks (fonts, WebAssembly, module scripts, media). Keys are lower case, without
// the dot.
class MimeTypeTable
{
public:
    static std::optional<std::string> find(const std::string& extension);
    // The pairs of the long-standing table.
    static std::size_t size();

    // The part of the file name after its last dot, in lower case (C-locale, byte by byte); empty without a dot.
    static std::string lowerCaseExtension(const std::string& fileName);

    // The type a file of that name is served with: the fixed tables first, the platform's MIME database only for
    // what they lack, else "application/octet-stream". The machine's database differs from machine to machine
    // and names some web types wrongly (WebAssembly as a plain binary, an OpenType font as an office file).
    static std::string mimeTypeOf(const std::string& fileName);

    static inline const std::string fallbackType = "application/octet-stream";
};

}
