#include "shared/encryption/Encryptor.h"

#include "shared/exceptions/InternalError.h"

#include <QTest>

#include <functional>

using Shared::Encryption::Encryptor;

namespace {
// Key material of the fixed vectors; the blobs were computed apart from this code (Python's RC4, SHA-1
// EVP_BytesToKey with 5 rounds, openssl enc -aes-256-cbc), so that the stored format cannot drift.
const QByteArray vectorEncipheredPassPhrase = QByteArrayLiteral("AAECAwQFBgcICQoLDA0ODw==");
const QByteArray vectorPassPhraseKey = QByteArrayLiteral("TestKey123456789");
const QByteArray vectorPassPhrase = QByteArray::fromHex("f9275e5e4557e11a676d44b6b03c22a5");
const QByteArray vectorSalt = QByteArrayLiteral("1a2b3c4d");
const QByteArray vectorKey = QByteArray::fromHex("c5adc2d3a503cfe1cc0477fd86072920efc250b2916ed474caf17a52691e9346");
const QByteArray vectorIv = QByteArray::fromHex("ad83285407a6d53623178d6b620b6f18");

QString messageOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Exceptions::InternalError& error) {
        return error.message();
    }
    return QString();
}
}

class tst_Encryptor : public QObject
{
    Q_OBJECT

private slots:
    void decipherPassPhrase();
    void malformedPassPhraseHalvesAreRefused_data();
    void malformedPassPhraseHalvesAreRefused();
    void fixedVectors_data();
    void fixedVectors();
    void roundTrip_data();
    void roundTrip();
    void sameSaltSameBlob();
    void onlyFirstEightSaltBytesCount();
    void shortSaltIsRefused_data();
    void shortSaltIsRefused();
    void uninitialisedEncryptorRefuses();
    void otherSaltDoesNotDecrypt();
    void damagedBlobsAreRefused_data();
    void damagedBlobsAreRefused();
    void builtInPassPhraseWorks();
    void destructionWipesKeyAndIv();
};

void tst_Encryptor::decipherPassPhrase()
{
    QCOMPARE(Encryptor::decipherPassPhrase(vectorEncipheredPassPhrase, vectorPassPhraseKey), vectorPassPhrase);
}

void tst_Encryptor::malformedPassPhraseHalvesAreRefused_data()
{
    QTest::addColumn<QByteArray>("enciphered");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("short key") << vectorEncipheredPassPhrase << QByteArrayLiteral("TestKey");
    QTest::newRow("long key") << vectorEncipheredPassPhrase << QByteArrayLiteral("TestKey1234567890");
    QTest::newRow("not base64") << QByteArrayLiteral("AAECAwQFBgcICQoLDA0OD!==") << vectorPassPhraseKey;
    QTest::newRow("15 bytes") << QByteArrayLiteral("AAECAwQFBgcICQoLDA0O") << vectorPassPhraseKey;
}

void tst_Encryptor::malformedPassPhraseHalvesAreRefused()
{
    QFETCH(QByteArray, enciphered);
    QFETCH(QByteArray, key);
    QCOMPARE(messageOf([&] { Encryptor::decipherPassPhrase(enciphered, key); }),
        QStringLiteral("The stored pass phrase is malformed."));
}

void tst_Encryptor::fixedVectors_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("blob");
    QTest::newRow("json") << QByteArrayLiteral("{\"token\":\"abc\"}")
                          << QByteArray::fromHex("c34fc7171ec656ee5a5372b60c9314af");
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("c8bf439b87dce775e7020acc88cc07bf");
    QTest::newRow("one full block") << QByteArrayLiteral(
        "0123456789abcdef") << QByteArray::fromHex("8a57047c44aac02af9394719982dea50d56469d5ecbf81bdc66f98cfbbc34dd7");
}

void tst_Encryptor::fixedVectors()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, blob);
    Encryptor encryptor(nullptr);
    encryptor.initializeWithPassPhrase(vectorPassPhrase, vectorSalt);
    QCOMPARE(encryptor.encrypt(plain).toHex(), blob.toHex());
    QCOMPARE(encryptor.decrypt(blob), plain);
}

void tst_Encryptor::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("15 bytes") << QByteArray(15, 'a');
    QTest::newRow("16 bytes") << QByteArray(16, 'b');
    QTest::newRow("17 bytes") << QByteArray(17, 'c');
    QTest::newRow("binary") << QByteArray("\0\1\2\xff\xfe", 5).repeated(1000);
    QTest::newRow("a megabyte") << QByteArray(1024 * 1024, '\x5a');
}

void tst_Encryptor::roundTrip()
{
    QFETCH(QByteArray, plain);
    Encryptor encryptor(nullptr);
    encryptor.initializeWithSaltString(QByteArrayLiteral("12345678"));
    const QByteArray blob = encryptor.encrypt(plain);
    QVERIFY(blob.size() > plain.size());
    QVERIFY(blob.size() <= plain.size() + 16);
    QCOMPARE(blob.size() % 16, 0);
    QCOMPARE(encryptor.decrypt(blob), plain);
}

void tst_Encryptor::sameSaltSameBlob()
{
    Encryptor first(nullptr);
    Encryptor second(nullptr);
    first.initializeWithSaltString(QByteArrayLiteral("abcdefgh"));
    second.initializeWithSaltString(QByteArrayLiteral("abcdefgh"));
    const QByteArray plain = QByteArrayLiteral("{\"same\":true}");
    QCOMPARE(first.encrypt(plain), second.encrypt(plain));
    QCOMPARE(first.encrypt(plain), first.encrypt(plain));
    QCOMPARE(second.decrypt(first.encrypt(plain)), plain);
}

void tst_Encryptor::onlyFirstEightSaltBytesCount()
{
    Encryptor shortSalt(nullptr);
    Encryptor longSalt(nullptr);
    shortSalt.initializeWithSaltString(QByteArrayLiteral("12345678"));
    longSalt.initializeWithSaltString(QByteArrayLiteral("12345678-9abc-def0"));
    const QByteArray plain = QByteArrayLiteral("payload");
    QCOMPARE(longSalt.encrypt(plain), shortSalt.encrypt(plain));
}

void tst_Encryptor::shortSaltIsRefused_data()
{
    QTest::addColumn<QByteArray>("salt");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("seven bytes") << QByteArrayLiteral("1234567");
}

void tst_Encryptor::shortSaltIsRefused()
{
    QFETCH(QByteArray, salt);
    Encryptor encryptor(nullptr);
    QCOMPARE(messageOf([&] { encryptor.initializeWithSaltString(salt); }),
        QStringLiteral("The salt must have at least 8 bytes."));
    QVERIFY(!encryptor.isInitialized());

    // A refused salt keeps the key the encryptor had.
    encryptor.initializeWithSaltString(QByteArrayLiteral("goodsalt"));
    const QByteArray blob = encryptor.encrypt(QByteArrayLiteral("kept"));
    QVERIFY(!messageOf([&] { encryptor.initializeWithSaltString(salt); }).isEmpty());
    QVERIFY(encryptor.isInitialized());
    QCOMPARE(encryptor.decrypt(blob), QByteArrayLiteral("kept"));
}

void tst_Encryptor::uninitialisedEncryptorRefuses()
{
    Encryptor encryptor(nullptr);
    QCOMPARE(messageOf([&] { encryptor.encrypt("data"); }), QStringLiteral("encrypt called without initialization"));
    QCOMPARE(messageOf([&] { encryptor.decrypt(QByteArray(16, 'x')); }),
        QStringLiteral("decrypt called without initialization"));
}

void tst_Encryptor::otherSaltDoesNotDecrypt()
{
    Encryptor writer(nullptr);
    Encryptor reader(nullptr);
    writer.initializeWithSaltString(QByteArrayLiteral("salt-one"));
    reader.initializeWithSaltString(QByteArrayLiteral("salt-two"));
    const QByteArray plain = QByteArrayLiteral("{\"user\":\"secret session\"}");
    const QByteArray blob = writer.encrypt(plain);
    QByteArray decrypted;
    const QString message = messageOf([&] { decrypted = reader.decrypt(blob); });
    // CBC padding catches a wrong key nearly always; when the last block happens to end in valid padding the
    // output is still not the data.
    if (message.isEmpty())
        QVERIFY(decrypted != plain);
    else
        QCOMPARE(message, QStringLiteral("EVP_DecryptFinal_ex failed"));
}

void tst_Encryptor::damagedBlobsAreRefused_data()
{
    QTest::addColumn<int>("cut");
    QTest::newRow("empty blob") << 32;
    QTest::newRow("one byte short") << 1;
    QTest::newRow("half a block short") << 8;
    QTest::newRow("one block left, 15 bytes short") << 15;
}

void tst_Encryptor::damagedBlobsAreRefused()
{
    QFETCH(int, cut);
    Encryptor encryptor(nullptr);
    encryptor.initializeWithPassPhrase(vectorPassPhrase, vectorSalt);
    const QByteArray blob = QByteArray::fromHex("8a57047c44aac02af9394719982dea50d56469d5ecbf81bdc66f98cfbbc34dd7");
    QCOMPARE(messageOf([&] { encryptor.decrypt(blob.left(blob.size() - cut)); }),
        QStringLiteral("EVP_DecryptFinal_ex failed"));
}

void tst_Encryptor::builtInPassPhraseWorks()
{
    const QByteArray passPhrase = Encryptor::builtInPassPhrase();
    QCOMPARE(passPhrase.size(), Encryptor::passPhraseLength);
    Encryptor builtIn(nullptr);
    Encryptor explicitPassPhrase(nullptr);
    builtIn.initializeWithSaltString(QByteArrayLiteral("12345678"));
    explicitPassPhrase.initializeWithPassPhrase(passPhrase, QByteArrayLiteral("12345678"));
    QCOMPARE(builtIn.encrypt("x"), explicitPassPhrase.encrypt("x"));
}

void tst_Encryptor::destructionWipesKeyAndIv()
{
    alignas(Encryptor) unsigned char storage[sizeof(Encryptor)];
    auto* encryptor = new (storage) Encryptor(nullptr);
    encryptor->initializeWithPassPhrase(vectorPassPhrase, vectorSalt);
    const QByteArray before(reinterpret_cast<const char*>(storage), sizeof storage);
    QVERIFY(before.contains(vectorKey));
    QVERIFY(before.contains(vectorIv));
    encryptor->~Encryptor();
    const QByteArray after(reinterpret_cast<const char*>(storage), sizeof storage);
    QVERIFY(!after.contains(vectorKey));
    QVERIFY(!after.contains(vectorIv));
}

QTEST_GUILESS_MAIN(tst_Encryptor)
#include "tst_Encryptor.moc"
