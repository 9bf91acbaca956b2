#pragma once

/*
 * The interface that games call to learn, from the running client, the data of the game start that launched
 * them. Plain C; every function may be called from any thread and blocks that thread until the client has
 * answered or the wait has run out (a few seconds at most, see JsonRpc.h). Failures reach the calling thread's
 * error callbacks; no function ever ends the game.
 */

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ZKC_BUILDING_LIBRARY)
#define ZKC_API __attribute__((visibility("default")))
#else
#define ZKC_API
#endif

/* The library's version record: 60 bytes in both builds. */
typedef struct ZKC_Version
{
    char version[15];
    char build[8];
    char fullVersion[23];
    int32_t major;
    int32_t minor;
    int32_t patch;
#ifdef __cplusplus
    ZKC_Version() = default;
    ZKC_Version(const ZKC_Version&) = default;
    ZKC_Version(ZKC_Version&&) = default;
    ZKC_API ZKC_Version& operator=(const ZKC_Version& other);
    ZKC_API ZKC_Version& operator=(ZKC_Version&& other);
#endif
} ZKC_Version;

/* What an error callback receives; valid only while the callback runs. */
typedef struct ZKC_ErrorMessage
{
    int32_t level;
    const char* message;
} ZKC_ErrorMessage;

typedef void (*ZKC_ErrorMessageCallback)(const ZKC_ErrorMessage* message, void* userData);

/* The error handler of one thread; only identifies it. */
typedef struct ZKC_ErrorHandler ZKC_ErrorHandler;

#ifdef __cplusplus
extern "C" {
#endif

/* Claims the game's session (the id in _RUX_SESSION_ID) with the client. */
ZKC_API bool zkc_init(void);
ZKC_API bool zkc_isClientRunning(void);

/*
 * The text queries: copy as much of the text as fits, always NUL-terminated, and return the size that would
 * hold the whole text (its length plus one); 1 for a failed query, 0 before the library is set up by zkc_init,
 * zkc_isClientRunning or zkci_getErrorHandler.
 */
ZKC_API size_t zkc_queryAuthorizationCode(char* buffer, size_t size);
ZKC_API size_t zkc_queryClientLocale(char* buffer, size_t size);
ZKC_API size_t zkc_queryCurrentBranch(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameAccountId(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameAccountName(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameAccountNumericId(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameDisplayLocale(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameLocale(char* buffer, size_t size);
ZKC_API size_t zkc_queryGameRegion(char* buffer, size_t size);
ZKC_API size_t zkc_sessionId(char* buffer, size_t size);

/* Drops the library's state; calls still running on other threads give up at once and fail. */
ZKC_API void zkc_shutdown(void);
ZKC_API ZKC_Version zkc_version(void);

ZKC_API ZKC_ErrorHandler* zkci_getErrorHandler(void);
/* Added to the handler of every thread that has one or gets one while the library is set up. */
ZKC_API void zkci_setGlobalErrorMessageCallback(ZKC_ErrorMessageCallback callback, void* userData);

#ifdef __cplusplus
}
#endif
