/*
 * Turns crashes of earlier runs into reports and prepares this run for its own crash. Installing
 * fixes the dump's name and describing fields, hands them to the crash handler, then queues the
 * handling of dumps already in the folder. That handling is a chain: handleNextDump() works
 * through the list until handleDump() starts an upload, and finishUpload() calls handleNextDump()
 * again when the reply is done. So one upload runs at a time, which lets the upload's state live
 * in single members, and the folder's lock is held from the first dump to the last. The daily
 * count and the user's agreement are kept in the registry between runs.
 */
#include "shared/breakpad/Controller.h"

#include "ProductConfig.h"
#include "shared/breakpad/ExceptionDescription.h"
#include "shared/commandLine/CommandLineParameter.h"
#include "shared/constants/Constants.h"
#include "shared/platform/CrashDump.h"
#include "shared/platform/CrashDumpFolder.h"
#include "shared/platform/CrashHandler.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFileDetector.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "shared/utils/StringHelpers.h"
#include "shared/winRegistry/WinRegistry.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <exception>

namespace Breakpad {

namespace {

// Both names new dumps and selects the pending ones, so the two always agree; "a.dmp.unsent" does
// not end in it and is passed over.
const QString dumpSuffix = QStringLiteral(".dmp");
// A dump whose upload failed keeps its content under this suffix and is not offered again.
const QString unsentSuffix = QStringLiteral(".unsent");
const QString serviceArgument = QStringLiteral("service");

const QString mainAppKey = QStringLiteral("\\MainApp");
// The count holds only for the date stored beside it; with another date it is ignored and then
// replaced.
const QString dumpDateValue = QStringLiteral("dumpDate");
const QString dumpCountValue = QStringLiteral("dumpCount");
const QString dumpSendConfirmedValue = QStringLiteral("dumpSendConfirmed");
const QString installationIdValue = QStringLiteral("InstallationId");
const QString installDateValue = QStringLiteral("InstallDate");
const QString installDateFormat = QStringLiteral("yyyyMMdd");
// With 3 dumps counted today a fourth still goes out; with 4 the next one is removed.
constexpr int maxDumpsPerDay = 4;

const char* const questionTitleId = "Breakpad.SendDump_MessageBoxTitle";
const char* const questionTextId = "Breakpad.SendDump_MessageBoxQuestion";
const QString defaultQuestionTitle = QStringLiteral("Send confirmation");
const QString defaultQuestionText = QStringLiteral("Do you agree to send the dump file to the server?");

const QString productName = QStringLiteral("RUXClient");
const QString missingInstallationId = QStringLiteral("no installation id set");
const QString buildIdFormat = QStringLiteral("yyyyMMddHHmmss");
// What an install time that cannot be read gives, as the seconds of an invalid 32-bit time.
const QString invalidInstallTime = QString::number(quint32(-1));
const QString fileFieldName = QStringLiteral("upload_file_minidump");
constexpr int httpOk = 200;
// The upload runs at start, while the user waits: a receiver that stops answering for this long, or an upload
// that takes this long in all, is given up.
constexpr int uploadStallTimeoutMs = 10000;
constexpr int uploadTotalTimeoutMs = 60000;

// Fields that the crashed process wrote into its dump.
const QByteArray processTypeField = QByteArrayLiteral("process-type");
const QByteArray versionField = QByteArrayLiteral("version");
// Written in milliseconds since the epoch, while the startup time is in seconds; buildIdText()
// relies on this.
const QByteArray buildTimeField = QByteArrayLiteral("build-time");
const QByteArray startupTimeField = QByteArrayLiteral("startup-time");

WinRegistry::RootKey currentUser()
{
    return WinRegistry::rootKeys().value(QStringLiteral("HKEY_CURRENT_USER"));
}

WinRegistry::RootKey localMachine()
{
    return WinRegistry::rootKeys().value(QStringLiteral("HKEY_LOCAL_MACHINE"));
}

// "SOFTWARE\Zerkanhq\<application>\MainApp", the same path below either root.
QString applicationKey()
{
    // The section from index 1 drops everything up to the first backslash, the root's name,
    // because the registry calls take the root as a separate argument. The application name is
    // read on each call, so it must be set before the first one and stay the same.
    return Constants::companyRegistryPathCurrentUser.section(QLatin1Char('\\'), 1) + QCoreApplication::applicationName()
        + mainAppKey;
}

// Where the client was never installed (a developer's build) there is no uninstall key to read from, which is
// not worth an error in the log of every start.
QDateTime readInstallTime()
{
    if (!WinRegistry::doesRegistryKeyExist(localMachine(), Constants::clientUninstallRegistryPath))
        return QDateTime();
    // "20240131" becomes local midnight of 31 January 2024; text in another form gives an invalid
    // time, which secondsText() turns into its marker value.
    const QDate date = QDate::fromString(
        WinRegistry::registryStringKeyValue(localMachine(), Constants::clientUninstallRegistryPath, installDateValue),
        installDateFormat);
    return date.isValid() ? date.startOfDay() : QDateTime();
}

QString todayText()
{
    // Only compared for equality with the stored text, never parsed back, so writer and reader
    // must both use this function.
    return QDate::currentDate().toString(Qt::TextDate);
}

int storedDumpCount()
{
    try {
        return WinRegistry::registryIntKeyValue(currentUser(), applicationKey(), dumpCountValue);
    } catch (const std::exception&) {
        // A count that cannot be read is taken as 0, so the dump is let through and
        // countSentDump() then stores 1.
        return 0;
    }
}

// A value goes into the dump as one "key value" line.
QByteArray fieldLine(const QByteArray& key, const QString& value)
{
    // The dump's fields are separated by line ends, so a line break inside a value would start a
    // field of its own: "a\nb" is written as "a b". The key is not cleaned and must be a plain
    // constant without spaces.
    QString text = value;
    for (QChar& character : text) {
        if (character.category() == QChar::Other_Control || character == QChar::LineSeparator
            || character == QChar::ParagraphSeparator)
            character = QLatin1Char(' ');
    }
    return key + ' ' + text.toUtf8() + '\n';
}

QString secondsText(const QDateTime& time)
{
    return time.isValid() ? QString::number(time.toSecsSinceEpoch()) : invalidInstallTime;
}

QString buildIdText(const QByteArray& buildTimeMs)
{
    // 1700000000000 gives "20231114221320" where local time is UTC. A dump without the field, or
    // with one that is not a number, gives an empty id instead of a date in 1970.
    bool ok = false;
    const qint64 milliseconds = buildTimeMs.toLongLong(&ok);
    return ok ? QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(buildIdFormat) : QString();
}

QString translatedOr(const char* id, const QString& fallback)
{
    // qtTrId() returns the id itself when no translation is loaded, which is how a missing text is
    // recognised.
    const QString translated = qtTrId(id);
    return translated == QLatin1String(id) ? fallback : translated;
}

}

// The startup time is that of the first call of instance(), so a program should make it early.
Controller::Controller()
    : m_startupTime(QDateTime::currentDateTime())
{
}

Controller::~Controller()
{
    // The handler writes into the folder that m_dumpFolder holds open. It is removed here because
    // members are destroyed only after this body has run.
    if (m_handlerInstalled)
        CrashHandler::uninstall();
}

Controller* Controller::instance()
{
    static Controller controller;
    return &controller;
}

Controller* Controller::install(const QString& processType, const QStringList& arguments)
{
    Controller* controller = instance();
    // The members are filled before installHandler(), which copies the process type into the
    // dump's fields; a later change would not reach them.
    controller->m_installTime = readInstallTime();
    controller->m_processType = processType;
    controller->m_askInConsoleSession = arguments.contains(serviceArgument);
    // Without the option the channel is the default one; the client's switch-file module tells a change later.
    const QString channelFile = updateChannelFileName(arguments);
    controller->setUpdateChannel(channelFile.isEmpty() ? UpdateChannelSwitchFile::CPtr(new FinalUpdateChannelSwitchFile)
                                                       : UpdateChannelSwitchFileDetector().detect(channelFile));
    controller->installHandler();
    // The queued call needs an application's event loop, so without one the handler is installed
    // but no old dumps are handled. Queuing also lets the caller set the consent question after
    // install() returns and before the first dump is looked at.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(controller, &Controller::handlePendingDumps, Qt::QueuedConnection);
    return controller;
}

void Controller::setConsentQuestion(ConsentQuestion question)
{
    m_consentQuestion = std::move(question);
}

void Controller::installHandler()
{
    // The new folder is held in a local until the handler has accepted it, so an earlier handler
    // keeps a valid folder during the change.
    auto folder
        = std::make_unique<CrashDumpFolder>(CrashDumpFolder::userFolderPath(QCoreApplication::applicationName()));
    // Starts with the folder's own error, for the case where the folder is unusable and
    // CrashHandler::install() is never reached to set one.
    QString error = folder->errorString();
    if (folder->isUsable()) {
        const QByteArray fields = fieldLine(processTypeField, m_processType)
            + fieldLine(versionField, QStringLiteral(ZK_CLIENT_VERSION))
            + fieldLine(buildTimeField, QString::number(ZK_BUILD_TIME_MS))
            + fieldLine(startupTimeField, QString::number(m_startupTime.toSecsSinceEpoch()));
        // A fresh UUID keeps processes that share the folder from choosing the same file name.
        const QByteArray dumpName = (QUuid::createUuid().toString(QUuid::WithoutBraces) + dumpSuffix).toUtf8();
        if (CrashHandler::install(folder->descriptor(), dumpName, fields, &error)) {
            // The old folder closes only now: until here the handler wrote into it.
            m_dumpFolder = std::move(folder);
            m_handlerInstalled = true;
            return;
        }
    }
    LOG_ERROR("No crash dumps are written: %1", error);
    // An earlier handler is removed too, and before its folder is closed by the reset below;
    // otherwise it would be left writing into a closed folder.
    CrashHandler::uninstall();
    m_handlerInstalled = false;
    m_dumpFolder.reset();
}

QString Controller::updateChannelFileName(const QStringList& arguments)
{
    // Matches the whole argument, as "--name" or "/name" in any case. The file must be the next
    // argument: "--name=file" does not match.
    const QRegularExpression option(
        QStringLiteral("^(--|\\/)%1$")
            .arg(QRegularExpression::escape(CommandLineParameter::toString(CommandLineParameter::UpdateChannel))),
        QRegularExpression::CaseInsensitiveOption);
    for (int i = 0; i < arguments.size(); ++i) {
        // The first occurrence wins. If the option is the last argument, value() returns an empty
        // string and install() falls back to the default channel.
        if (option.match(arguments.at(i)).hasMatch())
            return arguments.value(i + 1);
    }
    return QString();
}

void Controller::setUpdateChannel(UpdateChannelSwitchFile::CPtr updateChannel)
{
    // A null channel leaves the previous name and receiver in place.
    if (updateChannel)
        setReleaseChannel(updateChannel->getName().toLower(), updateChannel->getCrashReportUrl());
}

void Controller::setReleaseChannel(const QString& name, const QUrl& crashReportUrl)
{
    m_releaseChannelName = name;
    m_crashReportUrl = crashReportUrl;
}

QString Controller::dumpFolderPath() const
{
    // Empty until a handler has been installed, and again after a failed installation.
    return m_dumpFolder ? m_dumpFolder->path() : QString();
}

bool Controller::isHandlerInstalled() const
{
    return m_handlerInstalled;
}

void Controller::handlePendingDumps()
{
    // install() may be called again while an upload runs. The second call leaves the work to the
    // first, whose end emits the signal for both.
    if (m_handling)
        return;
    if (!m_dumpFolder || !m_dumpFolder->tryLock()) {
        if (m_dumpFolder)
            LOG_INFO("Another process reports the crash dumps in %1", m_dumpFolder->path());
        // Emitted here as well, so that whoever waits for the signal also hears when there is
        // nothing to do in this process.
        emit pendingDumpsHandled();
        return;
    }
    m_handling = true;
    // Time order is newest first, so reversing it gives the oldest dumps the day's allowance
    // first. The list is taken once; dumps written later wait for another start.
    m_pendingDumps = QDir(m_dumpFolder->path())
                         .entryList({ QLatin1Char('*') + dumpSuffix },
                             QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                             QDir::Time | QDir::Reversed);
    handleNextDump();
}

void Controller::handleNextDump()
{
    // With a broken dump a and good dumps b and c, the first call removes a and returns once b
    // uploads. finishUpload() calls again for c, and the call after that finds the list empty and
    // releases the lock. Each name is taken off the list before it is handled, so none is tried
    // twice in a run.
    while (!m_pendingDumps.isEmpty()) {
        if (handleDump(m_dumpFolder->path() + QLatin1Char('/') + m_pendingDumps.takeFirst()))
            return;
    }
    m_dumpFolder->unlock();
    m_handling = false;
    emit pendingDumpsHandled();
}

bool Controller::handleDump(const QString& dumpFile)
{
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_WARN("Cannot read the crash dump %1: %2", dumpFile, file.errorString());
        // The file keeps its name, so the next start tries it again.
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    const CrashDump dump = CrashDump::parse(content);
    if (!dump.isValid()) {
        LOG_WARN("Removing %1: not a crash dump", dumpFile);
        QFile::remove(dumpFile);
        return false;
    }
    // Checked before the log line and the question, so a dump over the limit causes neither.
    if (!withinDailyLimit()) {
        QFile::remove(dumpFile);
        return false;
    }
    const bool agreedBefore
        = WinRegistry::registryBoolKeyValue(currentUser(), applicationKey(), dumpSendConfirmedValue);
    // The two-argument arg() replaces both places in one pass, so a "%2" in the file name stays as
    // it is.
    Logging::writeFormatted(zkLogger(),
        Logging::Fatal,
        QStringLiteral(__FILE__),
        __LINE__,
        QStringLiteral("Fatal error: Minidump written at %1\nException info: %2")
            .arg(Logging::escapeControlCharacters(dumpFile), ExceptionDescription::describe(dump)));
    // The question is asked only without an earlier agreement. A refusal is not stored, so the
    // next dump asks again.
    if (m_askUser && !agreedBefore && !askUser()) {
        QFile::remove(dumpFile);
        return false;
    }
    // Counted before the upload starts, so a failed upload uses up the allowance as well.
    countSentDump();
    if (!agreedBefore)
        WinRegistry::writeRegistryKey(currentUser(), applicationKey(), dumpSendConfirmedValue, QStringLiteral("true"));
    startUpload(dumpFile, content, dump);
    return true;
}

bool Controller::withinDailyLimit() const
{
    if (WinRegistry::registryStringKeyValue(currentUser(), applicationKey(), dumpDateValue) != todayText())
        return true;
    return storedDumpCount() < maxDumpsPerDay;
}

void Controller::countSentDump()
{
    const QString today = todayText();
    if (WinRegistry::registryStringKeyValue(currentUser(), applicationKey(), dumpDateValue) == today) {
        WinRegistry::writeRegistryKey(
            currentUser(), applicationKey(), dumpCountValue, QString::number(storedDumpCount() + 1));
    } else {
        WinRegistry::writeRegistryKey(currentUser(), applicationKey(), dumpDateValue, today);
        WinRegistry::writeRegistryKey(currentUser(), applicationKey(), dumpCountValue, QString::number(1));
    }
}

bool Controller::askUser()
{
    if (m_askInConsoleSession || !m_consentQuestion) {
        // A service has no desktop of its own, and this system has no way to put a question on the desktop of
        // whoever sits at the console: without an agreement given before, nothing is sent.
        LOG_INFO("No desktop to ask whether to send the dump file; it is not sent");
        // handleDump() removes the dump on this answer; it is not kept for a later agreement.
        return false;
    }
    return m_consentQuestion(
        translatedOr(questionTitleId, defaultQuestionTitle), translatedOr(questionTextId, defaultQuestionText));
}

void Controller::startUpload(const QString& dumpFile, const QByteArray& content, const CrashDump& dump)
{
    // Names this upload, not the dump file, and appears in the success message so that a log can
    // be matched with the receiver's report.
    m_uploadUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_uploadFile = dumpFile;
    // Read past the settings module, so the value is taken only in the form an installation id has.
    const QString storedId = WinRegistry::registryStringKeyValue(localMachine(), applicationKey(), installationIdValue);
    const QString installationId = StringHelpers::isUuidString(storedId) ? storedId : QString();

    // A map keeps the fields in the ascending order of their names, the order in which they are sent.
    const QMap<QString, QString> fields {
        { QStringLiteral("BuildID"), buildIdText(dump.field(buildTimeField)) },
        { QStringLiteral("CrashTime"), QString::fromUtf8(dump.field(CrashDump::crashTimeKey)) },
        { QStringLiteral("InstallTime"), secondsText(m_installTime) },
        { QStringLiteral("ProcessType"), QString::fromUtf8(dump.field(processTypeField)) },
        { QStringLiteral("ProductName"), productName },
        { QStringLiteral("ReleaseChannel"), m_releaseChannelName.toLower() },
        { QStringLiteral("StartupTime"), QString::fromUtf8(dump.field(startupTimeField)) },
        { QStringLiteral("Version"), QString::fromUtf8(dump.field(versionField)) },
        { QStringLiteral("client_installation_id"), installationId.isEmpty() ? missingInstallationId : installationId },
        { QStringLiteral("uuid"), m_uploadUuid },
    };
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toUtf8());
        multiPart->append(part);
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(fileFieldName, QFileInfo(dumpFile).fileName()));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    filePart.setBody(content);
    multiPart->append(filePart);

    // The application owns it: this controller outlives the application object, the network must not.
    if (!m_network)
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(m_crashReportUrl);
    request.setTransferTimeout(uploadStallTimeoutMs);
    m_upload = m_network->post(request, multiPart);
    // The reply reads the parts while it sends, so they must live as long as it does; as its child
    // they are deleted with it.
    multiPart->setParent(m_upload);
    // The signal also comes after an error or an abort, so the chain goes on and the lock is
    // released however the upload ends.
    connect(m_upload, &QNetworkReply::finished, this, &Controller::finishUpload);
    // The reply is the timer's context: once it is deleted the timer does nothing, and it cannot
    // abort the upload that follows.
    QTimer::singleShot(uploadTotalTimeoutMs, m_upload, &QNetworkReply::abort);
}

void Controller::finishUpload()
{
    QNetworkReply* reply = m_upload;
    // Without any response from the receiver the attribute is empty and the status is 0. Only 200
    // counts as sent; a 204 is treated as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString response = QString::fromUtf8(reply->readAll());
    // This runs inside the reply's own signal, so the reply may only be deleted later.
    reply->deleteLater();
    if (status == httpOk) {
        LOG_INFO("Successfully uploaded crashdump. [UUID=%1]\nResponse: %2", m_uploadUuid, response);
        QFile::remove(m_uploadFile);
    } else {
        LOG_ERROR("Uploading crashdump failed! [error=%1]\nResponse: %2", status, response);
        // QFile::rename() does not overwrite, so an older file of that name has to go first.
        QFile::remove(m_uploadFile + unsentSuffix);
        QFile::rename(m_uploadFile, m_uploadFile + unsentSuffix);
    }
    handleNextDump();
}

}

#include "moc_Controller.cpp"
