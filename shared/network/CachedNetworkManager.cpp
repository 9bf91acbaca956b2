/*
 * Copies each GET request and sets its cache load control to PreferNetwork, replacing the caller's
 * choice, before NetworkManager::get() runs.
 */
#include "shared/network/CachedNetworkManager.h"

#include <QNetworkRequest>

QNetworkReply* CachedNetworkManager::get(const QNetworkRequest& request)
{
    QNetworkRequest preferNetwork(request);
    preferNetwork.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    return NetworkManager::get(preferNetwork);
}

#include "moc_CachedNetworkManager.cpp"
