#include "lumet/browser/LumetSchemeHandler.h"

#include "lumet/browser/MimeTypeTable.h"
#include "lumet/browser/UiPackage.h"
#include "lumet/common/LumetScheme.h"

#include <QDebug>
#include <QIODevice>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace lumet {

LumetSchemeHandler::LumetSchemeHandler(const QString& packagePath, const QByteArray& password, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_package(packagePath, password)
{
}

QString LumetSchemeHandler::entryName(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QString::fromLatin1(LumetScheme::name)
        || url.host().compare(LumetScheme::startHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty()
        || url.port() != -1)
        return {};
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString name = path.mid(1);
    // Zip entry names are relative and use "/"; a backslash or NUL would name something else on some readers.
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return {};
    }
    return name;
}

bool LumetSchemeHandler::mayServe(const QUrl& initiator)
{
    return initiator.isEmpty() || LumetScheme::isOnPackage(initiator);
}

void LumetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl initiator = job->initiator();
    if (!mayServe(initiator)) {
        qWarning() << "Refused a package entry to" << initiator.toString(QUrl::RemoveUserInfo);
        // Aborted, not failed: a window that a page of another origin tried to move keeps its page, where a failed
        // load would replace it.
        emit refused(job->requestUrl());
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
        return;
    }
    const QString name = entryName(job->requestUrl());
    if (name.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    std::unique_ptr<QIODevice> reader = m_package.openEntry(name);
    if (!reader) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the entry until the job ends; it goes with the job.
    QIODevice* entry = reader.release();
    connect(job, &QObject::destroyed, entry, &QObject::deleteLater);
    job->reply(
        QByteArray::fromStdString(MimeTypeTable::mimeTypeOf(name.section(QLatin1Char('/'), -1).toStdString())), entry);
}

}

#include "moc_LumetSchemeHandler.cpp"
