#include "client/modules/patching/actions/NetworkAction.h"

#include "shared/network/Download.h"

namespace Modules::Patching {

namespace {

const QString secureScheme = QStringLiteral("https");
constexpr int httpsPort = 443;

}

NetworkAction::NetworkAction(QObject* parent)
    : PatchEntryAction(parent)
{
}

NetworkAction::~NetworkAction()
{
    // The download may be inside one of its own signals right now.
    if (m_download)
        m_download->deleteLater();
}

void NetworkAction::setContext(const Context& context)
{
    m_context = context;
}

NetworkAction::Context NetworkAction::context() const
{
    return m_context;
}

Download* NetworkAction::download() const
{
    return m_download;
}

QUrl NetworkAction::resolveUrl(const QUrl& patchBaseUrl, const QUrl& reference)
{
    if (!reference.isValid() || !patchBaseUrl.isValid())
        return QUrl();
    const bool namesHost = !reference.scheme().isEmpty() || !reference.authority().isEmpty();
    if (!namesHost)
        return patchBaseUrl.resolved(reference);
    if (reference.scheme().compare(secureScheme, Qt::CaseInsensitive) != 0
        || reference.host().compare(patchBaseUrl.host(), Qt::CaseInsensitive) != 0
        || reference.port(httpsPort) != patchBaseUrl.port(httpsPort) || !reference.userInfo().isEmpty())
        return QUrl();
    return reference;
}

void NetworkAction::createDownload(const QUrl& url, QIODevice* target)
{
    m_download = new Download(url, target, m_context.manager, nullptr, true);
    applySpeedLimit();
    if (ISettingModule* settings = m_context.settings.data()) {
        const QMetaObject::Connection limit = connect(settings,
            &ISettingModule::maximumDownloadSpeedInBytesPerSecondChanged,
            this,
            &NetworkAction::applySpeedLimit);
        const auto release = [limit] { QObject::disconnect(limit); };
        connect(m_download, &Download::completed, this, release);
        connect(m_download, &Download::failed, this, release);
    }
}

void NetworkAction::applySpeedLimit()
{
    if (m_download && m_context.settings)
        m_download->setMaximumSpeed(m_context.settings->maximumDownloadSpeedInBytesPerSecond());
}

}
