#pragma once

#include "client/modules/gameManager/Game.h"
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

// A game whose locale values are fixed apart from each other, so that the answers show which one was read.
class TestGame : public Game
{
    Q_OBJECT
public:
    QString branch() const override { return QStringLiteral("beta"); }
    QString languageLocale() const override { return QStringLiteral("de_DE"); }
    Locale displayLocaleValue() const override
    {
        return Locale::parse(QStringLiteral("de-AT"), QStringLiteral("ll-CC"));
    }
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
    // The game client API service asks for nothing else.
    QtPromise::Promise::Ptr fetchProductData(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchGameConfig(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchLatestBuildId(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame*, int, const QString&) override { return unused(); }
    QtPromise::Promise::Ptr fetchUpdateManifest(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchRedistributablesList() override { return unused(); }
    bool isMissingBranchError(const QVariant&) override { return false; }
    QtPromise::Promise::Ptr isGameProductDataUrlAccessible(const QString&) override { return unused(); }

    QtPromise::Deferred::Ptr pending;

private:
    static QtPromise::Promise::Ptr unused() { return QtPromise::Promise::createRejected(QVariant()); }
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
