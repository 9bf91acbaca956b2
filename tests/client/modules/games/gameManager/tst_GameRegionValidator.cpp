/*
 * Runs GameRegionValidator::validate() over a table of product data and regions and checks both
 * its verdict and what it logs. Each row gives the product configuration, the region of the new
 * game, the expected result and the one expected log line, or none. The rows fall in two blocks:
 * with coupled_client_server_locale set, the region is looked up in supported_locales, otherwise
 * among the ids in regions.
 */
#include "client/modules/games/gameManager/GameRegionValidator.h"

#include "client/modules/games/gameManager/Game.h"
#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"

#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

namespace {
const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
}

// Whether a new game's region fits its product data.
class tst_GameRegionValidator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validation_data();
    void validation();
};

void tst_GameRegionValidator::initTestCase()
{
    Logging::ensureInitialized();
    // With a higher threshold the root logger would drop lines, and the exact comparison in
    // validation() could not see them.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_GameRegionValidator::validation_data()
{
    QTest::addColumn<QVariantMap>("product");
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("logLine");

    const QVariantMap coupled { { "coupled_client_server_locale", true },
        { "supported_locales", QStringList { "de_DE", "en_gb" } } };
    // The id en_gb serves the en-GB row below: without the coupling a hyphen does not match an
    // underscore, so that region fails although en_gb is listed.
    const QVariantMap regions { { "regions",
        QVariantList { QVariantMap { { "id", "EU" } }, QVariantMap { { "id", "en_gb" } } } } };

    QTest::newRow("coupled: supported as ll_CC only, the alternative form passes")
        << coupled << "en-GB" << true << QString();
    QTest::newRow("coupled: given as ll_cc") << coupled << "de_de" << true << QString();
    // The game's log identifier carries the region as given, fr-FR, while the message shows it in
    // lower case.
    QTest::newRow("coupled: not supported")
        << coupled << "fr-FR" << false << "ERROR Game <" + gameId + ".fr-FR> - Region <fr-fr>: Invalid game region";
    QTest::newRow("coupled: no supported locales, whatever the region")
        << QVariantMap { { "coupled_client_server_locale", true } } << "en-GB" << false
        << "ERROR Game <" + gameId + ".en-GB> - has no region set in the product data";
    QTest::newRow("not coupled: a region id in any letter case") << regions << "eu" << true << QString();
    QTest::newRow("not coupled: no alternative form")
        << regions << "en-GB" << false << "ERROR Game <" + gameId + "> - Region <en-gb>: Invalid game region";
    QTest::newRow("not coupled: created without region although regions exist")
        << regions << "" << true
        << "WARN Game <" + gameId + "> - has regions set in the product data, but its created without one";
    QTest::newRow("not coupled: no regions, no region") << QVariantMap() << "" << true << QString();
    QTest::newRow("not coupled: a region although there are none")
        << QVariantMap() << "eu" << false << "ERROR Game <" + gameId + "> - Region <eu>: Invalid game region";
    QTest::newRow("not coupled: a region entry without id matches no region")
        << QVariantMap { { "regions", QVariantList { QVariantMap { { "name", "EU" } } } } } << "eu" << false
        << "ERROR Game <" + gameId + "> - Region <eu>: Invalid game region";
}

void tst_GameRegionValidator::validation()
{
    QFETCH(QVariantMap, product);
    QFETCH(QString, region);
    QFETCH(bool, valid);
    QFETCH(QString, logLine);

    Game game;
    game.setPlatformGameId(gameId);
    game.setRegion(region);
    game.setProductConfiguration(product);

    // Capturing starts after the setters and ends before the comparisons, so only what validate()
    // logs is compared.
    LogCapture::Attachment log;
    const bool result = GameRegionValidator::validate(&game);
    log.detach();
    QCOMPARE(result, valid);
    // The whole list is compared: an empty logLine demands that nothing is logged, and a second
    // line fails the row.
    QCOMPARE(log.linesWithLevel(), logLine.isEmpty() ? QStringList() : QStringList { logLine });
}

QTEST_GUILESS_MAIN(tst_GameRegionValidator)
#include "tst_GameRegionValidator.moc"
