#pragma once

#include "client/modules/foundation/localization/ILocaleModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "shared/promise/Deferred.h"
#include "tests/common/TestPlatformModule.h"

// Small stand-ins for the game, the platform and the locale module, with the behaviour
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

// The platform as the game client API service uses it: game authorizations that the test settles.
class AuthorizingPlatformModule : public TestPlatformModule
{
    Q_OBJECT
public:
    using TestPlatformModule::TestPlatformModule;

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
