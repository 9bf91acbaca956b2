// The exported functions. No exception may reach the game: each export catches everything and answers as a
// failure would.

#include "clientapi/ClientLibrary.h"
#include "clientapi/ZerkanClientApi.h"

#include <cstddef>
#include <cstring>
#include <string>

// The texts take 15 + 8 + 23 = 46 bytes; int32_t aligns to 4, so major starts at 48 and the three
// numbers end at 48 + 12 = 60. Changing an array's size can move the numbers for games built
// against the old layout.
static_assert(sizeof(ZKC_Version) == 60, "the version record is 60 bytes in both builds");
static_assert(offsetof(ZKC_Version, major) == 48, "the numbers follow the texts and two bytes of padding");

namespace {

// The full text is the version, a dot and the build, and the numbers below repeat the version's
// parts. Nothing derives one from another, so they have to change together.
const char* const versionText = "2.0.0";
const char* const buildText = "11";
const char* const fullVersionText = "2.0.0.11";
constexpr int32_t versionMajor = 2;
constexpr int32_t versionMinor = 0;
constexpr int32_t versionPatch = 0;

// Copies what fits, always NUL-terminated, and returns the size that holds the whole text.
size_t copyToBuffer(const std::string& text, char* buffer, size_t size)
{
    // A null buffer or a size of 0 skips the copy but still yields the needed size, so a caller
    // can ask for it first. The test also keeps size - 1 from wrapping. With "en_US" and size 4,
    // three characters and the NUL are written and 6 is returned.
    if (buffer && size > 0) {
        const size_t copied = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return text.size() + 1;
}

size_t query(const char* method, char* buffer, size_t size)
{
    try {
        // Only looks the object up: creating it here would lose the answer 0 that tells a game the
        // library is not set up.
        const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(false);
        if (!library)
            return 0;
        return copyToBuffer(library->queryString(method), buffer, size);
    } catch (...) {
        // Out of memory while the object existed: the empty text of a failed query.
        return copyToBuffer(std::string(), buffer, size);
    }
}

// Both assignment operators end here. The arrays are copied whole, whatever follows their NUL
// included; the two padding bytes are not touched.
void copyFields(ZKC_Version& target, const ZKC_Version& source)
{
    std::memcpy(target.version, source.version, sizeof(target.version));
    std::memcpy(target.build, source.build, sizeof(target.build));
    std::memcpy(target.fullVersion, source.fullVersion, sizeof(target.fullVersion));
    target.major = source.major;
    target.minor = source.minor;
    target.patch = source.patch;
}

}

ZKC_Version& ZKC_Version::operator=(const ZKC_Version& other)
{
    copyFields(*this, other);
    return *this;
}

// The record owns nothing, so moving is copying and the source keeps its values.
ZKC_Version& ZKC_Version::operator=(ZKC_Version&& other)
{
    copyFields(*this, other);
    return *this;
}

extern "C" {

bool zkc_init(void)
{
    try {
        // Nothing here detaches the object when the claim fails, so later queries find it and
        // return at least 1 instead of 0.
        const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(true);
        return library && library->initSession();
    } catch (...) {
        return false;
    }
}

bool zkc_isClientRunning(void)
{
    try {
        const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(true);
        return library && library->isClientRunning();
    } catch (...) {
        return false;
    }
}

size_t zkc_queryAuthorizationCode(char* buffer, size_t size)
{
    return query("ClientLibrary.queryAuthorizationCode", buffer, size);
}

size_t zkc_queryClientLocale(char* buffer, size_t size)
{
    return query("ClientLibrary.queryClientLocale", buffer, size);
}

size_t zkc_queryCurrentBranch(char* buffer, size_t size)
{
    // The client's method is named after the game's branch, unlike the export; the text must stay
    // as the client knows it.
    return query("ClientLibrary.queryGameBranch", buffer, size);
}

size_t zkc_queryGameAccountId(char* buffer, size_t size)
{
    return query("ClientLibrary.queryGameAccountId", buffer, size);
}

size_t zkc_queryGameAccountName(char* buffer, size_t size)
{
    return query("ClientLibrary.queryGameAccountName", buffer, size);
}

size_t zkc_queryGameAccountNumericId(char* buffer, size_t size)
{
    // One function under two names: the numeric id is asked for as the account id.
    return zkc_queryGameAccountId(buffer, size);
}

size_t zkc_queryGameDisplayLocale(char* buffer, size_t size)
{
    return query("ClientLibrary.queryGameDisplayLocale", buffer, size);
}

size_t zkc_queryGameLocale(char* buffer, size_t size)
{
    return query("ClientLibrary.queryGameLocale", buffer, size);
}

size_t zkc_queryGameRegion(char* buffer, size_t size)
{
    return query("ClientLibrary.queryGameRegion", buffer, size);
}

size_t zkc_sessionId(char* buffer, size_t size)
{
    try {
        const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(false);
        // The id comes from the object, not through query() and a method name. An empty id gives
        // 1, as a failed query does.
        return library ? copyToBuffer(library->sessionId(), buffer, size) : 0;
    } catch (...) {
        return copyToBuffer(std::string(), buffer, size);
    }
}

void zkc_shutdown(void)
{
    try {
        ClientLibrary::shutdown();
    } catch (...) {
    }
}

ZKC_Version zkc_version(void)
{
    // The braces zero the whole record. Each copy below leaves out the array's last byte, so that
    // byte stays the terminator: build, with 8 bytes, holds at most 7 characters.
    ZKC_Version version {};
    std::strncpy(version.version, versionText, sizeof(version.version) - 1);
    std::strncpy(version.build, buildText, sizeof(version.build) - 1);
    std::strncpy(version.fullVersion, fullVersionText, sizeof(version.fullVersion) - 1);
    version.major = versionMajor;
    version.minor = versionMinor;
    version.patch = versionPatch;
    return version;
}

ZKC_ErrorHandler* zkci_getErrorHandler(void)
{
    try {
        const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(true);
        // The caller gets a bare pointer that keeps nothing alive: the handler ends with its
        // thread, and the pointer must not be used after that.
        return library ? reinterpret_cast<ZKC_ErrorHandler*>(library->errorHandler()) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void zkci_setGlobalErrorMessageCallback(ZKC_ErrorMessageCallback callback, void* userData)
{
    try {
        // Without an object the callback is dropped, not kept for later, so a game has to set it
        // after the library is set up.
        if (const std::shared_ptr<ClientLibrary> library = ClientLibrary::instance(false))
            library->setGlobalErrorMessageCallback(callback, userData);
    } catch (...) {
    }
}
}
