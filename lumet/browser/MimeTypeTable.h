#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lumet {

// The fixed table of extension-to-MIME-type pairs that the UI package's server falls back on when the platform
// knows no type for an extension. Keys are lower case, without the dot.
class MimeTypeTable
{
public:
    static std::optional<std::string> find(const std::string& extension);
    static std::size_t size();

    // The part of the file name after its last dot, in lower case (C-locale, byte by byte); empty without a dot.
    static std::string lowerCaseExtension(const std::string& fileName);

    // The type a file of that name is served with: the platform's MIME database first (standing in for the
    // engine's own table), then this table, else "application/octet-stream".
    static std::string mimeTypeOf(const std::string& fileName);

    static inline const std::string fallbackType = "application/octet-stream";
};

}
