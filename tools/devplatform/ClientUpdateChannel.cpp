/*
 * Reads a setup program and its optional signature into memory once, then publishes them on a test
 * server together with a JSON version record that describes them. The record's hash is computed
 * from the same bytes that are served, so a program rebuilt on disk later changes neither until a
 * new object is made.
 */
#include "tools/devplatform/ClientUpdateChannel.h"

#include "shared/platform/SignatureCheck.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"
#include "tests/common/TestPlatformServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The record's url is this bare name and serveOn puts the program under it below the base path, so
// the two agree.
const QString ClientUpdateChannel::setupFileName = QStringLiteral("ZerkanClient_Setup");

ClientUpdateChannel::ClientUpdateChannel(const QString& offeredVersion, const QString& setupProgram)
    : m_offeredVersion(offeredVersion)
{
    QFile program(setupProgram);
    if (program.open(QIODevice::ReadOnly))
        m_setup = program.readAll();
    // tools/dev-sign.sh signs the setup program with the development certificate; unsigned, the launcher service
    // refuses to start it for an ordinary user.
    QFile signature(SignatureCheck::signatureFilePath(setupProgram));
    // One byte more than the limit is read to tell an oversized file from one exactly at it:
    // 1048576 bytes are kept, 1048577 are cleared.
    if (signature.open(QIODevice::ReadOnly))
        m_signature = signature.read(maximumSignatureSize + 1);
    if (m_signature.size() > maximumSignatureSize)
        m_signature.clear();
}

QByteArray ClientUpdateChannel::versionRecord() const
{
    const QJsonObject setup { { QStringLiteral("url"), setupFileName },
        { QStringLiteral("hash"),
            QString::fromLatin1(QCryptographicHash::hash(m_setup, QCryptographicHash::Sha512).toHex()) } };
    // Whatever client is installed updates at once, and the web UI package stays as it is.
    return QJsonDocument(QJsonObject { { QStringLiteral("version"), m_offeredVersion },
                             { QStringLiteral("minimumVersionForDelayedUpdate"), m_offeredVersion },
                             { QStringLiteral("full"), setup },
                             { QStringLiteral("patch"), setup } })
        .toJson();
}

void ClientUpdateChannel::serveOn(TestPlatformServer& server, const UpdateChannelSwitchFile& channel) const
{
    // File names are appended as plain text, so the channel's base path has to end with a slash.
    const QByteArray base = channel.getUpdateBaseUrl().path().toUtf8();
    TestHttpServer::Response record = TestHttpServer::Response::withStatus(200, versionRecord());
    record.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    server.http().setResponse(base + "clientversioninfo.json", record);
    server.http().setResponse(base + setupFileName.toUtf8(), TestHttpServer::Response::file(m_setup));
    if (!m_signature.isEmpty()) {
        server.http().setResponse(base + SignatureCheck::signatureFilePath(setupFileName).toUtf8(),
            TestHttpServer::Response::file(m_signature));
    }
}
