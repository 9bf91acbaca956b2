/*
 * Holds the addresses of the four built-in environments in one table and answers every getter from
 * it. An environment object carries only its Server value; each getter passes that to rowOf, which
 * indexes the table, and returns a copy of one field. The table is built once and then only read,
 * so all objects share it. The event dispatcher is the exception to plain lookup, since a row may
 * list several and one is drawn per call.
 */
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

#include "SwitchFileConfig.h"

#include <QList>

#include <random>

namespace {

// The port every dispatcher outside Production listens on.
constexpr int dispatcherPort = 8443;

// Starts with "/" because at() joins the texts without adding a separator, and ends with "/"
// because getEndpointUrl resolves the service names against it.
constexpr const char* apiPath = "/api/v1/";
constexpr const char* integrationContentPath = "/rux:content";
constexpr const char* liveContentPath = "/rux_content";
constexpr const char* integrationRedistributablesPath = "/partnersite_int:redis/live/list.json";

// Joins by plain concatenation, not by URL resolution, so the path must bring its own leading "/".
// Without a path the origin stands alone, as the website addresses need it.
QUrl at(const char* origin, const char* path = "")
{
    return QUrl(QString::fromUtf8(origin) + QString::fromUtf8(path));
}

// Gives the origin the common dispatcher port, replacing one that the origin text may already
// name. Production's dispatchers are built with at() instead and keep the port of their own text.
QUrl dispatcher(const char* origin)
{
    QUrl url = at(origin);
    url.setPort(dispatcherPort);
    return url;
}

// The rows are filled by position, so a new field needs a value at the same place in all four.
// Most fields are of type QUrl, and two swapped addresses would still compile.
struct Row
{
    // Has to match the key text of the Server value, because getName() reads it here while
    // toVariantMap() takes the name from the enum.
    QString name;
    // Empty for the default, which no file selects.
    QByteArray expectedHash;
    QUrl clientServicesBase;
    QUrl patchBase;
    QUrl website;
    // Must hold at least one entry: getEventDispatcherUrl() divides by the size to choose among
    // them.
    QList<QUrl> eventDispatchers;
    QUrl homeScreenContentCdn;
    QUrl forgottenPassword;
    QUrl productDataBase;
    QUrl redistributablesList;
    QString supportClientId;
};

// The reference stays valid until the program's static objects are destroyed. The language makes
// the first call build the table exactly once, even when several threads arrive together.
const Row& rowOf(EnvironmentSwitchFile::Server server)
{
    // Built on first use, so that no other file's static objects are needed before they exist. In the order
    // of the Server values.
    static const Row rows[] = {
        {
            QStringLiteral("Dev"),
            QByteArrayLiteral(ZK_SWITCH_DIGEST_DEV),
            at(ZK_API_ORIGIN_DEV, apiPath),
            at(ZK_PATCH_ORIGIN_B, "/"),
            at(ZK_API_ORIGIN_DEV),
            { dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_DEV) },
            at(ZK_STORAGE_ORIGIN_B, integrationContentPath),
            at(ZK_ACCOUNT_PORTAL_ORIGIN, "/forgottenPassword"),
            at(ZK_STORAGE_ORIGIN_C, "/partnersite_int_product/"),
            at(ZK_STORAGE_ORIGIN_C, integrationRedistributablesPath),
            QStringLiteral(ZK_SUPPORT_CLIENT_ID_B),
        },
        {
            QStringLiteral("Integration"),
            QByteArrayLiteral(ZK_SWITCH_DIGEST_INTEGRATION),
            at(ZK_API_ORIGIN_INTEGRATION, apiPath),
            at(ZK_PATCH_ORIGIN_B, "/"),
            at(ZK_API_ORIGIN_INTEGRATION),
            { dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_INTEGRATION) },
            at(ZK_STORAGE_ORIGIN_B, integrationContentPath),
            at(ZK_INTEGRATION_ACCOUNT_ORIGIN),
            at(ZK_STORAGE_ORIGIN_C, "/partnersite_int:product/"),
            at(ZK_STORAGE_ORIGIN_C, integrationRedistributablesPath),
            QStringLiteral(ZK_SUPPORT_CLIENT_ID_B),
        },
        {
            QStringLiteral("Sandbox"),
            QByteArrayLiteral(ZK_SWITCH_DIGEST_SANDBOX),
            at(ZK_API_ORIGIN_SANDBOX, apiPath),
            at(ZK_PATCH_ORIGIN_A, "/"),
            at(ZK_API_ORIGIN_SANDBOX),
            { dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_SANDBOX) },
            at(ZK_STORAGE_ORIGIN_A, liveContentPath),
            at(ZK_SANDBOX_WEB_ORIGIN),
            at(ZK_STORAGE_ORIGIN_A, "/partnersite_sandbox_product/"),
            at(ZK_STORAGE_ORIGIN_A, "/partnersite_sandbox_redist/sandbox/redist.json"),
            QStringLiteral(ZK_SUPPORT_CLIENT_ID_B),
        },
        {
            QStringLiteral("Production"),
            QByteArray(),
            at(ZK_API_ORIGIN_PRODUCTION, apiPath),
            at(ZK_PATCH_ORIGIN_A, "/"),
            at(ZK_WEBSITE_ORIGIN),
            { at(ZK_PRODUCTION_EVENT_DISPATCHER_1), at(ZK_PRODUCTION_EVENT_DISPATCHER_2) },
            at(ZK_STORAGE_ORIGIN_A, liveContentPath),
            at(ZK_WEBSITE_ORIGIN, "/"),
            at(ZK_STORAGE_ORIGIN_A, "/partnersite_live_product/"),
            at(ZK_STORAGE_ORIGIN_A, "/partnersite_live_redist/live/redist.json"),
            QStringLiteral(ZK_SUPPORT_CLIENT_ID_A),
        },
    };
    // The enum value is the index, so Production = 3 gives the fourth row. Reordering either the
    // enum or the rows alone would hand out another environment's addresses.
    return rows[server];
}

}

BuiltInEnvironmentSwitchFile::BuiltInEnvironmentSwitchFile(Server server)
    : m_server(server)
{
}

QString BuiltInEnvironmentSwitchFile::getName() const
{
    return rowOf(m_server).name;
}

// Empty for Production, which is why the detector uses it as the fallback and not as a candidate.
QByteArray BuiltInEnvironmentSwitchFile::getExpectedHash() const
{
    return rowOf(m_server).expectedHash;
}

EnvironmentSwitchFile::Server BuiltInEnvironmentSwitchFile::getServer() const
{
    return m_server;
}

QUrl BuiltInEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return rowOf(m_server).clientServicesBase;
}

QUrl BuiltInEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return rowOf(m_server).patchBase;
}

QUrl BuiltInEnvironmentSwitchFile::getWebsiteUrl() const
{
    return rowOf(m_server).website;
}

QUrl BuiltInEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    const QList<QUrl>& dispatchers = rowOf(m_server).eventDispatchers;
    // With a single dispatcher there is nothing to choose, so the system's entropy is not
    // consulted.
    if (dispatchers.size() == 1)
        return dispatchers.first();
    // A generator of its own per call, seeded from the system's entropy, so that calls share no state and one
    // run spreads its requests over every dispatcher.
    std::random_device entropy;
    std::mt19937 generator(entropy());
    // The remainder is always a valid index: with two dispatchers an even number gives 0 and an
    // odd one 1. The size is made unsigned to match the generator's output, and the result int for
    // at().
    return dispatchers.at(static_cast<int>(generator() % static_cast<unsigned>(dispatchers.size())));
}

QUrl BuiltInEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return rowOf(m_server).homeScreenContentCdn;
}

QUrl BuiltInEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return rowOf(m_server).forgottenPassword;
}

QUrl BuiltInEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return rowOf(m_server).productDataBase;
}

QUrl BuiltInEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return rowOf(m_server).redistributablesList;
}

QString BuiltInEnvironmentSwitchFile::getSupportClientId() const
{
    return rowOf(m_server).supportClientId;
}
