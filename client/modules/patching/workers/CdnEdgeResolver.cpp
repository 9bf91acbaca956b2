/*
 * Works through a queue of host names from a header value until one yields an address. resolve()
 * fills the queue, lookUpNext() starts the timer and the lookup for its first name, and either
 * onLookedUp() or the timer's handler removes that name and moves on to the next. finish() holds
 * the only emit of resolved(). m_lookupId names the lookup under way and is -1 between lookups.
 */
#include "client/modules/patching/workers/CdnEdgeResolver.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

namespace Modules::Patching {

const QString CdnEdgeResolver::defaultEdgeDomain = QStringLiteral("akamaitechnologies.com");

CdnEdgeResolver::CdnEdgeResolver(QObject* parent)
    : QObject(parent)
    , m_edgeDomain(defaultEdgeDomain)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        LOG_DEBUG("Lookup of %1 timed out", m_pending.value(0));
        QHostInfo::abortHostLookup(m_lookupId);
        // A result already on its way no longer matches, so onLookedUp() drops it and the queue
        // does not lose a second name.
        m_lookupId = -1;
        m_pending.removeFirst();
        lookUpNext();
    });
}

CdnEdgeResolver::~CdnEdgeResolver()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
}

void CdnEdgeResolver::setEdgeDomain(const QString& domain)
{
    m_edgeDomain = domain;
}

void CdnEdgeResolver::setTimeout(int milliseconds)
{
    m_timeout = milliseconds;
}

QStringList CdnEdgeResolver::candidateHosts(const QString& headerValue, const QString& edgeDomain)
{
    // Letters, digits and hyphens in dot-separated labels: anything else in a part is no host name.
    static const QRegularExpression hostName(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
                       "[A-Za-z0-9])?)*$"));
    QStringList hosts;
    const QString domain = edgeDomain.toLower();
    if (domain.isEmpty())
        return hosts;
    // In "TCP_HIT from a.example.com" with the domain example.com, the underscore rules out the
    // first part, "from" lies outside the domain, and the third is kept. The dot put before the
    // domain rules out badexample.com.
    for (const QString& part : headerValue.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString host = part.toLower();
        if (host.size() > 253 || !hostName.match(host).hasMatch())
            continue;
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            hosts << host;
    }
    return hosts;
}

void CdnEdgeResolver::resolve(const QString& headerValue)
{
    if (m_started)
        return;
    m_started = true;
    m_pending = candidateHosts(headerValue, m_edgeDomain);
    // Even without a candidate the answer comes from the event loop, never from inside this call.
    QTimer::singleShot(0, this, &CdnEdgeResolver::lookUpNext);
}

void CdnEdgeResolver::lookUpNext()
{
    if (m_pending.isEmpty()) {
        finish(QString());
        return;
    }
    // The time-out starts afresh for each name: three silent hosts at 5000 ms each take about 15
    // seconds.
    m_timer->start(m_timeout);
    m_lookupId = QHostInfo::lookupHost(m_pending.first(), this, [this](const QHostInfo& info) { onLookedUp(info); });
}

void CdnEdgeResolver::onLookedUp(const QHostInfo& info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_timer->stop();
    m_lookupId = -1;
    m_pending.removeFirst();
    if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
        finish(info.addresses().first().toString());
        return;
    }
    lookUpNext();
}

void CdnEdgeResolver::finish(const QString& address)
{
    m_pending.clear();
    emit resolved(address);
}

}

#include "moc_CdnEdgeResolver.cpp"
