#include "lumet/browser/MimeTypeTable.h"

#include <QtTest>

class tst_MimeTypeTable : public QObject
{
    Q_OBJECT
private slots:
    void holdsEveryPair();
    void findsByLowerCaseExtension_data();
    void findsByLowerCaseExtension();
    void servedTypes_data();
    void servedTypes();
};

void tst_MimeTypeTable::holdsEveryPair()
{
    QCOMPARE(lumet::MimeTypeTable::size(), std::size_t(559));
}

void tst_MimeTypeTable::findsByLowerCaseExtension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("tableType");
    QTest::newRow("capital extension") << "index.HTML"
                                       << "html"
                                       << "text/html";
    QTest::newRow("last dot counts") << "app.dll.config"
                                     << "config"
                                     << "application/xml";
    QTest::newRow("audio in capitals") << "music.AAC"
                                       << "aac"
                                       << "audio/aac";
    QTest::newRow("first and last key") << "a.323"
                                        << "323"
                                        << "text/h323";
    QTest::newRow("last key") << "archive.zip"
                              << "zip"
                              << "application/x-zip-compressed";
    QTest::newRow("no dot") << "LICENSE"
                            << ""
                            << "";
    QTest::newRow("dot at the end") << "name."
                                    << ""
                                    << "";
    QTest::newRow("unknown") << "data.zzqq"
                             << "zzqq"
                             << "";
}

void tst_MimeTypeTable::findsByLowerCaseExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    QFETCH(QString, tableType);
    QCOMPARE(QString::fromStdString(lumet::MimeTypeTable::lowerCaseExtension(fileName.toStdString())), extension);
    const auto found = lumet::MimeTypeTable::find(extension.toStdString());
    QCOMPARE(found ? QString::fromStdString(*found) : QString(), tableType);
}

void tst_MimeTypeTable::servedTypes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("types");
    // The platform's database may name some types differently from the table; both are right.
    QTest::newRow("page") << "index.html" << QStringList { "text/html" };
    QTest::newRow("page in capitals") << "INDEX.HTM" << QStringList { "text/html" };
    QTest::newRow("style sheet") << "style.css" << QStringList { "text/css" };
    QTest::newRow("script") << "app.js"
                            << QStringList { "application/javascript", "text/javascript", "application/x-javascript" };
    QTest::newRow("image") << "logo.PNG" << QStringList { "image/png" };
    QTest::newRow("only the table knows it") << "app.dll.config" << QStringList { "application/xml" };
    QTest::newRow("nobody knows it") << "data.zzqq" << QStringList { "application/octet-stream" };
    QTest::newRow("no extension") << "LICENSE" << QStringList { "application/octet-stream" };
}

void tst_MimeTypeTable::servedTypes()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, types);
    const QString type = QString::fromStdString(lumet::MimeTypeTable::mimeTypeOf(fileName.toStdString()));
    QVERIFY2(types.contains(type), qPrintable(type));
}

QTEST_GUILESS_MAIN(tst_MimeTypeTable)
#include "tst_MimeTypeTable.moc"
