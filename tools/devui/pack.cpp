// Packs the development page into a web UI package: every file of the page's folder, plus Qt's own web-channel
// script (qwebchannel.js, read from the resource that Qt's web-channel library carries) so that the page needs
// nothing from outside the package. The browser host reads the package without a password, so the entries are
// not encrypted.
//
//   zk_devui_pack <package> <page folder>

#include "tests/common/TestUiPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QWebChannel>

#include <cstdio>

namespace {

const QString webChannelScript = QStringLiteral(":/qtwebchannel/qwebchannel.js");

bool read(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.readAll();
    return true;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: zk_devui_pack <package> <page folder>\n");
        return 2;
    }
    const QDir page(arguments.at(2));
    QMap<QString, QByteArray> entries;
    QDirIterator files(page.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QByteArray content;
        if (!read(path, content)) {
            std::fprintf(stderr, "zk_devui_pack: cannot read %s\n", qPrintable(path));
            return 1;
        }
        entries.insert(page.relativeFilePath(path), content);
    }
    // The script is a resource of the web-channel library, which is loaded only when the program uses it.
    const QWebChannel channel;
    QByteArray channelScript;
    if (!read(webChannelScript, channelScript)) {
        std::fprintf(stderr, "zk_devui_pack: Qt's web-channel library carries no %s\n", qPrintable(webChannelScript));
        return 1;
    }
    entries.insert(QStringLiteral("qwebchannel.js"), channelScript);
    if (!entries.contains(QStringLiteral("index.html"))) {
        std::fprintf(stderr, "zk_devui_pack: %s has no index.html\n", qPrintable(page.path()));
        return 1;
    }
    const QString package = arguments.at(1);
    QDir().mkpath(QFileInfo(package).path());
    if (!TestUiPackage::write(package, entries)) {
        std::fprintf(stderr, "zk_devui_pack: cannot write %s\n", qPrintable(package));
        return 1;
    }
    return 0;
}
