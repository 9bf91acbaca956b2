#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QAuthenticator>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

// Hears the certificate errors and credential requests of network access managers. It logs every certificate
// error with the certificate's description and every request for credentials, and answers neither: no error is
// ever excused and no credentials are given, so such a request fails and its requester learns it from the reply.
class NetworkHelper : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit NetworkHelper(QObject* parent = nullptr);

    // "%1 (%2; %4 - %5) [SHA-1 Fingerprint: %3]": common names, organisations, SHA-1 in lower-case hexadecimal,
    // and the ISO dates of validity.
    static QString describeCertificate(const QSslCertificate& certificate);
    // A URL as the log may show it: without password, query and fragment, which can carry secrets.
    static QString loggableUrl(const QUrl& url);

public slots:
    virtual void onSSLErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    virtual void onAuthenticationRequiredFromUrl(const QUrl& url, QAuthenticator* authenticator);
    virtual void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
};
