#include "shared/constants/Constants.h"

#include "ProductConfig.h"

// Kept out of the header, so that only this file is built again when the build configuration changes.
namespace Constants::Configured {

QString productGuid()
{
    return QStringLiteral(ZK_PRODUCT_GUID);
}

QString buildSuffix()
{
    return QStringLiteral(ZK_BUILD_SUFFIX);
}

QStringList eventServerUrls()
{
    return { QStringLiteral(ZK_EVENT_SERVER_URL_1), QStringLiteral(ZK_EVENT_SERVER_URL_2) };
}

QString supportUrl()
{
    return QStringLiteral(ZK_SUPPORT_URL);
}

QString elevationActionId()
{
    return QStringLiteral(ZK_ELEVATION_ACTION_ID);
}

QString helperActionId()
{
    return QStringLiteral(ZK_HELPER_ACTION_ID);
}

}
