/*
 * Checks the three decisions taken about the browser engine's command line. The user's stored
 * rendering fallback is read from the registry store, engineSwitches() turns such a value into
 * switches, and removeEngineSwitches() filters the program's own arguments. The filter is tested
 * as a list of what may stay, so an engine switch nobody thought of is dropped too.
 */
#include "lumet/browser/BrowserApplication.h"
#include "shared/constants/Constants.h"
#include "shared/platform/RegistryStore.h"

#include <QTest>

#include <vector>

class tst_BrowserApplication : public QObject
{
    Q_OBJECT
private slots:
    void softwareRenderingOnlyForTheExactValue_data();
    void softwareRenderingOnlyForTheExactValue();
    void readsTheRenderingFallbackOfTheUser();
    void releaseArgumentsKeepOnlyTheClientsOwn_data();
    void releaseArgumentsKeepOnlyTheClientsOwn();
};

void tst_BrowserApplication::softwareRenderingOnlyForTheExactValue_data()
{
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QStringList>("switches");
    // Extensions are off in both lists; the fallback adds just the two GPU switches.
    const QStringList software { "--disable-gpu", "--disable-gpu-compositing", "--disable-extensions" };
    const QStringList plain { "--disable-extensions" };
    QTest::newRow("software") << "software" << software;
    // The value is compared as it stands, without folding case or trimming, so a near miss leaves
    // the GPU on.
    QTest::newRow("other letter case") << "Software" << plain;
    QTest::newRow("trailing blank") << "software " << plain;
    QTest::newRow("empty") << "" << plain;
    QTest::newRow("something else") << "hardware" << plain;
}

void tst_BrowserApplication::softwareRenderingOnlyForTheExactValue()
{
    QFETCH(QString, fallback);
    QTEST(lumet::BrowserApplication::engineSwitches(fallback), "switches");
}

void tst_BrowserApplication::readsTheRenderingFallbackOfTheUser()
{
    // Has to come before the write below: it shows that a missing value reads as empty, which
    // leads to the plain switches.
    QCOMPARE(lumet::BrowserApplication::readRenderingFallback(), QString());
    const QString key
        = Constants::companyRegistryPathCurrentUser + Constants::applicationName + QStringLiteral("\\MainApp");
    QCOMPARE(RegistryStore().setValue(key, QStringLiteral("RenderingFallback"), QStringLiteral("software")),
        RegistryStore::Success);
    QCOMPARE(lumet::BrowserApplication::readRenderingFallback(), QStringLiteral("software"));
}

void tst_BrowserApplication::releaseArgumentsKeepOnlyTheClientsOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("nothing to remove") << QStringList { "zkclient", "--skip-update", "zkclient://show-page?game=g" }
                                       << QStringList { "zkclient", "--skip-update", "zkclient://show-page?game=g" };
    // One, two or no dashes but a slash, and capital letters, all name the same options. A value
    // may follow an equals sign or stand as the next argument, so beta.txt stays because of the
    // option before it.
    QTest::newRow("options with values, any spelling") << QStringList { "zkclient",
        "--environment=dev.txt",
        "-update-channel",
        "beta.txt",
        "--HIDDEN-START",
        "/skip-update",
        "-quit" }
                                                       << QStringList { "zkclient",
                                                              "--environment=dev.txt",
                                                              "-update-channel",
                                                              "beta.txt",
                                                              "--HIDDEN-START",
                                                              "/skip-update",
                                                              "-quit" };
    QTest::newRow("remote debugging") << QStringList { "zkclient", "--remote-debugging-port=9222", "--hidden-start" }
                                      << QStringList { "zkclient", "--hidden-start" };
    // The engine's switches are dropped with one dash as well as with two.
    QTest::newRow("single dash") << QStringList { "zkclient", "-remote-debugging-port=9222" }
                                 << QStringList { "zkclient" };
    QTest::newRow("sandbox and security")
        << QStringList { "zkclient", "--no-sandbox", "--disable-web-security", "--renderer-cmd-prefix=gdb" }
        << QStringList { "zkclient" };
    // Switches that no list of dangerous ones names still redirect or weaken the engine.
    QTest::newRow("network redirection") << QStringList { "zkclient",
        "--host-resolver-rules=MAP * 127.0.0.1",
        "--proxy-server=socks5://127.0.0.1:1",
        "--ignore-certificate-errors",
        "--disable-features=IsolateOrigins" }
                                         << QStringList { "zkclient" };
    // Names must match in full: --skip-updates goes although --skip-update would stay. Bare dashes
    // go as well.
    QTest::newRow("names close to the client's")
        << QStringList { "zkclient", "--skip-updates", "--hidden", "--", "--quit-now", "-" }
        << QStringList { "zkclient" };
    // The first argument is the program's name and is kept unseen, even when it looks like a
    // switch.
    QTest::newRow("the program itself stays") << QStringList { "--no-sandbox" } << QStringList { "--no-sandbox" };
}

void tst_BrowserApplication::releaseArgumentsKeepOnlyTheClientsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, kept);
    // Owns the bytes that argv points into, so it is filled completely first and must outlive
    // every use of argv.
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    // Taken by reference, since pointers into a copy would dangle after each round.
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    // Ends the array as main's argv ends; the count passed below leaves this entry out.
    argv.push_back(nullptr);
    // Works in place and returns the new count. For zkclient, --remote-debugging-port=9222 and
    // --hidden-start the 3 becomes 2, with --hidden-start moved to index 1.
    const int argc = lumet::BrowserApplication::removeEngineSwitches(int(storage.size()), argv.data());
    QStringList result;
    for (int i = 0; i < argc; ++i)
        result << QString::fromLocal8Bit(argv[std::size_t(i)]);
    QCOMPARE(result, kept);
    // Code that walks argv up to the null pointer, rather than by the count, must not meet a
    // removed switch, so the null has to move to the new end.
    QCOMPARE(argv[std::size_t(argc)], nullptr);
}

QTEST_GUILESS_MAIN(tst_BrowserApplication)
#include "tst_BrowserApplication.moc"
