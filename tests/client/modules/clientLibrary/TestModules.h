#pragma once

#include "client/modules/gameManager/IGame.h"
#include "client/modules/gameSession/GameSession.h"
#include "client/modules/gameSession/GameSessionException.h"
#include "client/modules/gameSession/IGameSessionModule.h"
#include "client/modules/localization/ILocaleModule.h"
#include "client/modules/platform/IPlatformModule.h"
#include "shared/promise/Deferred.h"

#include <QMap>
#include <QRegularExpression>

// Small stand-ins for the modules of the game management, the platform and the locale, with the behaviour
// their interfaces promise.

class TestGame : public IGame
{
    Q_OBJECT
public:
    QString branch() const override { return QStringLiteral("beta"); }
    QString languageLocale() const override { return QStringLiteral("de_DE"); }
    Locale displayLocaleValue() const override
    {
        return Locale::parse(QStringLiteral("de-AT"), QStringLiteral("ll-CC"));
    }
    QString platformGameId() const override { return QStringLiteral("3f0d6a52-9c1e-4b7a-8e25-6d4f1a0b7c93"); }
    QString region() const override { return QStringLiteral("EU"); }
};

class TestGameSessionModule : public IGameSessionModule
{
    Q_OBJECT
public:
    using IGameSessionModule::IGameSessionModule;
    ~TestGameSessionModule() override { killAllSessions(); }

    GameSession* createUnclaimedSession() override
    {
        auto* session = new GameSession;
        m_sessions.insert(session->id(), session);
        return session;
    }
    QString initializeSession(const QString& id) override
    {
        static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            "[0-9a-f]{8,8}-[0-9a-f]{4,4}-[0-9a-f]{4,4}-[0-9a-f]{4,4}-[0-9a-f]{12,12}"));
        if (!id.isEmpty() && !pattern.match(id).hasMatch())
            throw Exceptions::GameSession::Invalid(
                QStringLiteral("Cannot initialize session with invalid ID"), this, ZK_SITE, id);
        GameSession* session = m_sessions.value(id);
        for (auto it = m_sessions.cbegin(); !session && it != m_sessions.cend(); ++it) {
            if (!it.value()->isClaimed())
                session = it.value();
        }
        if (!session)
            session = createUnclaimedSession();
        session->setClaimed(true);
        return session->id();
    }
    void killSession(GameSession* session) override
    {
        m_sessions.remove(session->id());
        delete session;
    }
    void killAllSessions() override
    {
        qDeleteAll(m_sessions);
        m_sessions.clear();
    }
    GameSession* getSession(const QString& id) override
    {
        if (GameSession* session = m_sessions.value(id))
            return session;
        throw Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), this, ZK_SITE, id);
    }

    int count() const { return m_sessions.size(); }

private:
    QMap<QString, GameSession*> m_sessions;
};

class TestPlatformModule : public IPlatformModule
{
    Q_OBJECT
public:
    using IPlatformModule::IPlatformModule;

    QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session) override
    {
        if (session->gameAccount().id.isEmpty())
            throw Exceptions::GameSession::Invalid(
                QStringLiteral("Session must be bound to a valid game account."), this, ZK_SITE, session->id());
        session->game();
        pending = QtPromise::Deferred::create();
        return pending->promise();
    }

    QtPromise::Deferred::Ptr pending;
};

class TestLocaleModule : public Modules::Locale::ILocaleModule
{
    Q_OBJECT
public:
    using ILocaleModule::ILocaleModule;

    void saveClientLocale(const QString&) override { }
    void setClientLocale(const QString&) override { }
    QString getClientLocaleForPortal() override { return QStringLiteral("en_GB"); }
    QString getClientLocale() override { return QStringLiteral("en-GB"); }
    bool isRightToLeft(const QString&) override { return false; }
    QString translate(const QString&, const QString& sourceText, const QString&, int) override { return sourceText; }
    QString translateId(const QString& id, int) override { return id; }
    QString wordbenchToClient(const QString&) override { return QString(); }
    QString clientToWordbench(const QString&, bool) override { return QString(); }
    QString format(const QString&, const QString&) override { return QString(); }
    QString parse(const QString&, const QString&) override { return QString(); }
    QString clientToKIDCountry(const QString&) override { return QString(); }
};
