#pragma once

#include "client/modules/online/userSession/IUserSessionModule.h"
#include "shared/logging/ObjectLogContext.h"

#include <QJsonObject>
#include <QReadWriteLock>
#include <QStringList>

// Finds the stored session in the earlier client's data folder (a file per game, the oldest first), reads it
// through the file-system module and decrypts it through the encryption module when it is no plain JSON.
//
// A file that was read whole and is neither a JSON object nor one once decrypted is deleted. A file that cannot be
// read at the moment (a read error, no machine key to decrypt with yet) stays for a later try.
class UserSessionModule : public IUserSessionModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit UserSessionModule(QObject* parent = nullptr);

    // The platform game ids of the games whose session file is named after the game itself.
    static const QStringList& legacyTokenGameIds();

    bool isLoggedIn() const override;
    void setLoggedIn(bool loggedIn) override;
    QString legacyToken() override;
    QVariantMap userSession() override;
    void deleteSession() override;

    // The folder of the stored sessions for the current environment.
    QString sessionFolder() const;

public slots:
    // The current environment's name ("Production", "Integration", ...); Production until told otherwise.
    void setEnvironmentName(const QString& name);
    // The game the command line last asked to view: its platform game id and its id text. Its session is looked
    // for first.
    void setViewedGame(const QString& platformGameId, const QString& idString);

private:
    QJsonObject readSession();
    QString getSessionFilePath();
    QJsonObject readSessionFile(const QString& path);

    mutable QReadWriteLock m_lock { QReadWriteLock::Recursive };
    bool m_loggedIn = false;
    QString m_legacyToken;
    // Set once a complete session was read for the token; the file is not read for it again.
    bool m_tokenRead = false;
    QString m_viewedPlatformGameId;
    QString m_viewedIdString;
    QString m_sessionFilePath;
    QString m_environmentName;
};
