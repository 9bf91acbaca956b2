/*
 * Checks how a file name becomes a MIME type: the extension is cut off and put in lower case,
 * looked up in the table, and completed by other sources when the table has no entry. One
 * data-driven case tests the cutting and the lookup separately, so its rows show what the table
 * alone knows. The other calls the combined function, whose answer also covers names that the
 * table cannot resolve. The table's size is pinned as well.
 */
#include "lumet/browser/MimeTypeTable.h"

#include <QTest>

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
    // An exact count, so an entry added to the table or lost from it shows up here and this number
    // has to change with it.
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
    // Only the text after the last dot counts: "app.dll.config" gives "config", not "dll.config".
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
    // Nothing follows the dot, so the result is the same as without a dot: an empty extension, for
    // which the table has no entry.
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
    // A key that is not found becomes a null string, which compares equal to the empty one in the
    // row. An empty expected type therefore means "no entry".
    QCOMPARE(found ? QString::fromStdString(*found) : QString(), tableType);
}

void tst_MimeTypeTable::servedTypes_data()
{
    QTest::addColumn<QString>("fileName");
    // A list, so that a row may accept several types; the answer has to be one of them.
    QTest::addColumn<QStringList>("types");
    QTest::newRow("page") << "index.html" << QStringList { "text/html" };
    QTest::newRow("page in capitals") << "INDEX.HTM" << QStringList { "text/html" };
    QTest::newRow("style sheet") << "style.css" << QStringList { "text/css" };
    QTest::newRow("script") << "app.js" << QStringList { "application/x-javascript" };
    QTest::newRow("image") << "logo.PNG" << QStringList { "image/png" };
    QTest::newRow("only the table knows it") << "app.dll.config" << QStringList { "application/xml" };
    // The engine compiles WebAssembly while it streams only with its own type; fonts and module scripts likewise.
    QTest::newRow("WebAssembly") << "engine.wasm" << QStringList { "application/wasm" };
    QTest::newRow("OpenType font") << "title.otf" << QStringList { "font/otf" };
    QTest::newRow("web font") << "body.WOFF2" << QStringList { "font/woff2" };
    QTest::newRow("module script") << "main.mjs" << QStringList { "text/javascript" };
    QTest::newRow("data") << "strings.json" << QStringList { "application/json" };
    QTest::newRow("vector image") << "logo.svg" << QStringList { "image/svg+xml" };
    QTest::newRow("video") << "intro.webm" << QStringList { "video/webm" };
    // The table wins over the machine's database, whatever that says on this machine.
    QTest::newRow("the table first") << "clip.ts" << QStringList { "video/vnd.dlna.mpeg-tts" };
    QTest::newRow("only the machine knows it") << "notes.md" << QStringList { "text/markdown" };
    QTest::newRow("nobody knows it") << "data.zzqq" << QStringList { "application/octet-stream" };
    QTest::newRow("no extension") << "LICENSE" << QStringList { "application/octet-stream" };
}

void tst_MimeTypeTable::servedTypes()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, types);
    const QString type = QString::fromStdString(lumet::MimeTypeTable::mimeTypeOf(fileName.toStdString()));
    // The type is printed on failure, since a failed search in the list would not say what came
    // back.
    QVERIFY2(types.contains(type), qPrintable(type));
}

QTEST_GUILESS_MAIN(tst_MimeTypeTable)
#include "tst_MimeTypeTable.moc"
