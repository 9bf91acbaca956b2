/*
 * Downloads an icon through CreateFileAction and writes its URL to a side file, which a later keep
 * test compares with the entry's URL.
 */
#include "client/modules/patching/actions/ClientIconAction.h"

#include "shared/exceptions/Exception.h"
#include "shared/utils/FileUtils.h"

namespace Modules::Patching {

const QString ClientIconAction::sourceSuffix = QStringLiteral(".source");

ClientIconAction::ClientIconAction(QObject* parent)
    : CreateFileAction(parent)
{
    setUrlIsTrusted(true);
    setMaximumSize(maximumIconBytes);
}

CreateFileAction::KeepTest ClientIconAction::keepTest() const
{
    const QByteArray source = patchEntry().url.toEncoded();
    // The URL is captured by value, so the test reads nothing from this action when it runs.
    return [source](const QString& path) {
        try {
            return FileUtils::fileSize(path) > 0 && FileUtils::readFileContent(path + sourceSuffix) == source;
        } catch (const Exception&) {
            // An exception from either read counts as no match, not as a failure of the test.
            return false;
        }
    };
}

void ClientIconAction::onFileDownloaded(const QString& path)
{
    try {
        FileUtils::writeContentToFile(patchEntry().url.toEncoded(), path + sourceSuffix);
    } catch (const Exception& error) {
        LOG_WARN("The client icon will be fetched again: %1", error.message());
    }
}

}

#include "moc_ClientIconAction.cpp"
