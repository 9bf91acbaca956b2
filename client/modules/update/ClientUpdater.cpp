/*
 * Downloads the client's setup program and has it started. Downloading and applying both take the
 * path from updateFilePath(), which builds it from the expected hash, so updateInfo() has to be
 * filled before either. applyUpdate() fetches the signature first; when that has finished,
 * startSetupProgram() hands the program to an UpdaterExecutor, whose signals are passed on as this
 * object's own.
 */
#include "client/modules/update/ClientUpdater.h"

#include "shared/network/SignatureDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Update {

namespace {

const QString downloadFolderName = QStringLiteral("update");
const QString fileNamePattern = QStringLiteral("%1_Update_%2");
// Hexadecimal digits of the hash in the file name: enough to tell versions apart.
constexpr int hashDigitsInName = 32;

}

ClientUpdater::ClientUpdater(
    IClientServiceModule* service, ITaskDialogModule* dialogs, const QStringList& commandLine, QObject* parent)
    : Updater(parent)
    , m_service(service)
    , m_dialogs(dialogs)
    , m_commandLine(commandLine)
{
}

QString ClientUpdater::downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/') + downloadFolderName;
}

QString ClientUpdater::updateFilePath()
{
    const QString folder = downloadFolder();
    ensurePrivateFolder(folder);
    // A hash starting with "AB12" and an application name "Client" give "Client_Update_ab12" and
    // so on, up to 32 digits. Lower case makes both spellings of a hash lead to the same file.
    const QString hash = QString::fromLatin1(updateInfo().hash.left(hashDigitsInName)).toLower();
    return folder + QLatin1Char('/') + fileNamePattern.arg(QCoreApplication::applicationName(), hash);
}

void ClientUpdater::downloadUpdate()
{
    const QFileInfo current(updateFilePath());
    QDir folder = current.absoluteDir();
    // Hidden and System also list dot files and broken links. The file with the current name
    // stays, and one that cannot be removed only costs a warning.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name != current.fileName() && !folder.remove(name))
            LOG_WARN("Could not remove %1 of an earlier update", folder.filePath(name));
    }
    Updater::downloadUpdate();
}

void ClientUpdater::applyUpdate()
{
    const QString program = updateFilePath();
    auto* signature = new SignatureDownload(fileUrl(), program, networkManager(), this);
    // The path is captured so that the program started is the one the signature was fetched for.
    // The outcome of the fetch is not looked at here; the service refuses a program without a
    // signature.
    connect(signature, &SignatureDownload::finished, this, [this, signature, program] {
        signature->deleteLater();
        startSetupProgram(program);
    });
    signature->start();
}

void ClientUpdater::startSetupProgram(const QString& program)
{
    // A download arrives as data; only its owner may run it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto* executor = new UpdaterExecutor(m_service, m_dialogs, this);
    // This is the whole hash, not the shortened one in the file name.
    executor->setExpectedHash(QString::fromLatin1(updateInfo().hash));
    executor->setUpdaterPath(program);
    executor->setArguments(m_commandLine);
    connect(executor, &UpdaterExecutor::updaterStarted, this, &ClientUpdater::updaterStarted);
    // A failed start is reported through the base class's signal, like other failures of an
    // update.
    connect(executor, &UpdaterExecutor::updaterStartFailed, this, &Updater::updateFailed);
    connect(executor, &UpdaterExecutor::quitClientRequested, this, &ClientUpdater::quitClientRequested);
    connect(executor,
        &UpdaterExecutor::continueWithoutUpdateRequested,
        this,
        &ClientUpdater::continueWithoutUpdateRequested);
    executor->run();
}

}

#include "moc_ClientUpdater.cpp"
