#pragma once

#include "shared/logging/Logging.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

// The steps that the environment and the update-channel detector share. A switch file is read as bytes and
// reduced to the SHA-1 of its content without surrounding ASCII white space; nothing else about it counts.
namespace SwitchFileDetection {

// What one kind of detector logs, and the file it reads when it is given no name.
struct Texts
{
    QString defaultFileName;
    // WARN; %1: the file name as the detector received it (the default filled in).
    QString missing;
    // WARN; %1: the full text of the read error.
    QString unreadable;
    // DEBUG; %1: the name of the selected environment or channel.
    QString detected;
};

// The digest of the switch file. A relative name is taken relative to the program's folder, not the working
// folder. Nothing (after a WARN line) when no regular file is there or it cannot be read; other errors pass to
// the caller.
std::optional<QByteArray> readDigest(const Logging::Logger& logger, const QString& fileName, const Texts& texts);

// The first candidate, in the order given, whose expected digest equals the file's; the default when there is
// none or the file is missing or unreadable. Each candidate is created only when its turn comes, and one that
// does not match is dropped at once.
template <typename T>
QSharedPointer<const T> detect(const Logging::Logger& logger,
    const QString& fileName,
    const Texts& texts,
    std::initializer_list<std::function<T*()>> candidates,
    const std::function<T*()>& makeDefault)
{
    const auto zkLogger = [&logger] { return logger; };
    const std::optional<QByteArray> digest = readDigest(logger, fileName, texts);
    if (digest) {
        for (const std::function<T*()>& create : candidates) {
            QSharedPointer<const T> candidate(create());
            if (candidate->getExpectedHash() == *digest) {
                LOG_DEBUG(texts.detected, candidate->getName());
                return candidate;
            }
        }
    }
    return QSharedPointer<const T>(makeDefault());
}

}
