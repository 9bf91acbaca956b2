#pragma once

#include "client/modules/online/platform/IPlatformModule.h"
#include "shared/promise/Deferred.h"

#include <QString>
#include <QStringList>

// The platform module's contract with answers a test gives: the installation manifest and the list of
// redistributables come from deferreds the test settles when it likes; every other request is rejected at once.
// Tests that need another answer override its request.
class TestPlatformModule : public IPlatformModule
{
public:
    using IPlatformModule::IPlatformModule;

    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame*, int buildId, const QString& branch) override
    {
        manifestRequests << QStringLiteral("%1/%2").arg(buildId).arg(branch);
        return installationManifest->promise();
    }
    QtPromise::Promise::Ptr fetchRedistributablesList() override { return redistributablesList->promise(); }

    QtPromise::Promise::Ptr fetchGameAuthorization(GameSession*) override { return unused(); }
    QtPromise::Promise::Ptr fetchProductData(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchGameConfig(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchLatestBuildId(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame*) override { return unused(); }
    QtPromise::Promise::Ptr fetchUpdateManifest(const IGame*) override { return unused(); }
    bool isMissingBranchError(const QVariant&) override { return false; }
    QtPromise::Promise::Ptr isGameProductDataUrlAccessible(const QString&) override { return unused(); }

    QtPromise::Deferred::Ptr installationManifest = QtPromise::Deferred::create();
    QtPromise::Deferred::Ptr redistributablesList = QtPromise::Deferred::create();
    // "<build id>/<branch>" per manifest request.
    QStringList manifestRequests;

protected:
    static QtPromise::Promise::Ptr unused() { return QtPromise::Promise::createRejected(QVariant()); }
};
