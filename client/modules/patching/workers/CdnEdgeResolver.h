#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

namespace Modules::Patching {

// Finds the address of the content network's edge server that a diagnostics response header ("X-Cache",
// "X-Cache-Remote") names. The header comes from the network, so it is only read, never trusted: a host name
// counts when it lies in the edge domain by whole labels, and it is looked up without blocking, each lookup
// bounded by a time-out.
class CdnEdgeResolver : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // The content network operator's edge hosts.
    static const QString defaultEdgeDomain;
    static constexpr int defaultTimeoutMilliseconds = 5000;

    explicit CdnEdgeResolver(QObject* parent = nullptr);
    ~CdnEdgeResolver() override;

    void setEdgeDomain(const QString& domain);
    void setTimeout(int milliseconds);

    // The parts of the header value, split at blanks, that are host names inside the domain: the domain itself
    // or a name ending in "." and the domain, compared without letter case.
    static QStringList candidateHosts(const QString& headerValue, const QString& edgeDomain);

    // Looks the candidates up one after another and emits resolved() once: with the first address found, or
    // empty when none gives one in time. A resolver resolves once.
    void resolve(const QString& headerValue);

signals:
    void resolved(QString address);

private:
    void onLookedUp(const QHostInfo& info);
    void lookUpNext();
    void finish(const QString& address);

    QString m_edgeDomain;
    int m_timeout = defaultTimeoutMilliseconds;
    QStringList m_pending;
    int m_lookupId = -1;
    QTimer* m_timer;
    bool m_started = false;
};

}
