/*
 * Gives tests a game, a platform module and a locale module with fixed answers. Locale and text
 * queries return constants or echo their input, while a game authorization stays open:
 * fetchGameAuthorization() hands out the promise of a Deferred kept in pending, and the test
 * settles that Deferred when the caller should go on. The other platform fetches come back already
 * rejected.
 */
#pragma once

#include "client/modules/gameManager/Game.h"
#include "client/modules/gameSession/GameSession.h"
#include "client/modules/gameSession/GameSessionException.h"
#include "client/modules/localization/ILocaleModule.h"
#include "client/modules/platform/IPlatformModule.h"
#include "shared/promise/Deferred.h"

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
        // The pattern maps "ll" to the language de and "CC" to the country AT. As languageLocale()
        // names DE, the country alone tells the two answers apart.
        return Locale::parse(QStringLiteral("de-AT"), QStringLiteral("ll-CC"));
    }
};

class TestPlatformModule : public IPlatformModule
{
    Q_OBJECT
public:
    using IPlatformModule::IPlatformModule;

    QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session) override
    {
        // An unbound session is refused by a throw, not by a rejected promise, so the caller gets
        // no promise at all and pending keeps its earlier value.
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

    // Null until the first accepted fetchGameAuthorization(), so a test must trigger that call
    // before settling it. Each further accepted call puts a new Deferred here.
    QtPromise::Deferred::Ptr pending;

private:
    // Rejected from the start, so a caller that takes an unexpected path sees a failure at once
    // and does not wait forever.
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
    // Hyphen here, underscore in the portal form above, so a test can see which of the two was
    // asked.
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
