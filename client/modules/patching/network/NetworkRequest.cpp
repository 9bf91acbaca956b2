/*
 * Runs a blocking HTTP request on one libcurl handle. The constructor creates and configures the
 * handle, setUrl() stores the address, head() runs the transfer at once and therefore has to come
 * after it, and effectiveUrl() and getInfo() read the results the handle keeps. A null m_handle is
 * the shared sign of failure: whichever step fails releases the handle, and the steps after it see
 * null and give up.
 */
#include "client/modules/patching/network/NetworkRequest.h"

#include "shared/logging/Logging.h"

#include <QMutex>
#include <QMutexLocker>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <utility>

namespace Util {

namespace {

LOG_USE_LOGGER("NetworkRequest");

// The first curl_easy_init runs libcurl's global initialisation, which is not safe against a concurrent one;
// cleaning up is serialised with it.
QMutex& handleMutex()
{
    // Built at the first call, which C++ makes safe between threads.
    static QMutex mutex;
    return mutex;
}

CURL* asCurl(void* handle)
{
    return static_cast<CURL*>(handle);
}

// libcurl takes a return other than the full block size as a write error and ends the transfer.
// The header lines that head() switches on arrive here too.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

using InfoGetter = std::function<std::pair<QVariant, CURLcode>(CURL*)>;

const std::map<int, InfoGetter> infoTable {
    { INetworkRequest::ContentLength,
        [](CURL* handle) -> std::pair<QVariant, CURLcode> {
            // getInfo() passes the handle on unchecked, so a request that has already failed ends
            // here and comes out as an invalid value.
            if (!handle)
                return { QVariant(), CURLE_FAILED_INIT };
            curl_off_t length = -1;
            const CURLcode code = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (code != CURLE_OK)
                return { QVariant(), code };
            return { QVariant(qint64(length)), code };
        } },
    { INetworkRequest::ResponseCode,
        [](CURL* handle) -> std::pair<QVariant, CURLcode> {
            if (!handle)
                return { QVariant(), CURLE_FAILED_INIT };
            // libcurl writes a long through this pointer, so an int would be too small where long
            // is wider.
            long status = 0;
            const CURLcode code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            if (code != CURLE_OK)
                return { QVariant(), code };
            return { QVariant(int(status)), code };
        } },
};

}

NetworkRequest::NetworkRequest()
    : NetworkRequest(defaultTimeout)
{
}

NetworkRequest::NetworkRequest(std::chrono::milliseconds timeout, std::chrono::milliseconds connectTimeout)
{
    {
        // The lock must end with this block: a failing setOption() below calls releaseHandle(),
        // which takes the same non-recursive mutex and would deadlock.
        QMutexLocker locker(&handleMutex());
        m_handle = curl_easy_init();
    }
    if (!m_handle)
        return;
    // Without this libcurl would pick up a proxy from environment variables such as http_proxy.
    setOption(CURLOPT_NOPROXY, "*");
    setOption(CURLOPT_WRITEFUNCTION, &discard);
    // Time-outs by signal would reach whichever thread the process picks.
    setOption(CURLOPT_NOSIGNAL, 1L);
    // The total time-out includes connecting: with the defaults, a connection made after 10000 ms
    // leaves 20000 ms for the rest.
    setOption(CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeout.count()));
    setOption(CURLOPT_TIMEOUT_MS, long(timeout.count()));
    // An installer's URL comes from the platform: it must not make the client read local files or speak other
    // protocols.
    setOption(CURLOPT_PROTOCOLS_STR, "http,https");
}

NetworkRequest::~NetworkRequest()
{
    releaseHandle();
}

QString NetworkRequest::effectiveUrl()
{
    if (!m_handle)
        return QString();
    char* url = nullptr;
    // The text belongs to the handle, so it is copied before anything can release that.
    if (readInfo(CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url)
        return QString();
    return QString::fromUtf8(url);
}

NetworkRequest& NetworkRequest::setUrl(const QString& url)
{
    setOption(CURLOPT_URL, url.toUtf8().constData());
    return *this;
}

NetworkRequest& NetworkRequest::head()
{
    if (setOption(CURLOPT_NOBODY, 1L) == CURLE_OK && setOption(CURLOPT_HEADER, 1L) == CURLE_OK)
        perform();
    return *this;
}

QVariant NetworkRequest::getInfo(int key)
{
    const auto getter = infoTable.find(key);
    if (getter == infoTable.end()) {
        LOG_ERROR("Failed to get value for %1. Key unknown or not implemented.", key);
        return QVariant();
    }
    const auto [value, code] = getter->second(asCurl(m_handle));
    if (code != CURLE_OK) {
        LOG_ERROR("Failed to get value for %1. Error: %2", key, QString::fromUtf8(curl_easy_strerror(code)));
        releaseHandle();
    }
    return value;
}

// The value goes through a variadic call that converts nothing to the option's type: numeric
// options need a long, hence 1L and the long() casts at the callers.
template <typename Value> int NetworkRequest::setOption(int option, Value value)
{
    if (!m_handle) {
        LOG_ERROR("No valid curl handle. Failed to set option: %1", option);
        return CURLE_FAILED_INIT;
    }
    // libcurl copies string options, so a temporary's text may go once the call has returned.
    const CURLcode code = curl_easy_setopt(asCurl(m_handle), CURLoption(option), value);
    if (code != CURLE_OK) {
        LOG_ERROR("Failed to set option: %1. Error: %2", option, QString::fromUtf8(curl_easy_strerror(code)));
        releaseHandle();
    }
    return code;
}

template <typename Value> int NetworkRequest::readInfo(int info, Value* value)
{
    if (!m_handle) {
        LOG_ERROR("No valid curl handle. Failed to get info: %1", info);
        return CURLE_FAILED_INIT;
    }
    const CURLcode code = curl_easy_getinfo(asCurl(m_handle), CURLINFO(info), value);
    if (code != CURLE_OK) {
        LOG_ERROR("Failed to get info: %1. Error: %2", info, QString::fromUtf8(curl_easy_strerror(code)));
        releaseHandle();
    }
    return code;
}

void NetworkRequest::perform()
{
    if (!m_handle) {
        LOG_ERROR("No valid curl handle. Failed to perform request.");
        return;
    }
    // An HTTP error status such as 404 is still CURLE_OK here; callers tell it by
    // getInfo(ResponseCode).
    const CURLcode code = curl_easy_perform(asCurl(m_handle));
    if (code != CURLE_OK) {
        LOG_ERROR("Failed to perform request. Error: %1", QString::fromUtf8(curl_easy_strerror(code)));
        releaseHandle();
    }
}

void NetworkRequest::releaseHandle()
{
    if (!m_handle)
        return;
    QMutexLocker locker(&handleMutex());
    curl_easy_cleanup(asCurl(m_handle));
    // Null keeps the destructor from cleaning up a second time.
    m_handle = nullptr;
}

}
