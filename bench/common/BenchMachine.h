#pragma once

#include "tests/common/TestSigning.h"

#include <QString>
#include <QStringList>

#include <memory>

// A temporary machine for benchmarks that need the launcher service: the user's and the machine-wide folders
// below one fresh folder (set in this process's environment before anything reads them), and a signed copy of
// the built service program installed and started there. Needs root, as the service does.
class BenchMachine
{
public:
    // Redirects the folders; call it before the application object exists.
    BenchMachine();
    ~BenchMachine();

    QString root() const { return m_root; }

    enum class Programs {
        AsBuilt,
        // Without their debug information, as a release ships them (the signature checks read every byte).
        AsShipped,
    };

    // The service program that startService installs: ZK_BENCH_SERVICE when set (to measure another build's
    // against the same figures), else the built one.
    static QString serviceProgram();

    // Signs the files (e.g. the client, or this program when it talks to the service) with the publisher's
    // certificate, installs and starts the service; false, with the reason printed, when that failed.
    bool startService(const QStringList& signedFiles = {}, Programs programs = Programs::AsBuilt);

    // For benchmarks whose peers run as the test users: checks that both accounts can be used and lets them reach
    // programs below root()/tmp; false, with the reason printed, when they cannot.
    bool openToTestUsers();

private:
    // Stops and uninstalls the service, ends what it left running and removes the machine's folders.
    void tearDown();

    QString m_root;
    std::unique_ptr<TestSigning> m_signing;
    QString m_service;
    bool m_installed = false;
    int m_signalStep = -1;
};
