#include "client/modules/patching/actions/FileSystemPool.h"

#include <QThreadPool>

namespace Modules::Patching {

namespace {

// Enough for a run's transfers in flight and the files fetched ahead of their turn to sync at once.
constexpr int fileSystemThreads = 32;

Q_GLOBAL_STATIC(QThreadPool, sharedFileSystemPool)

}

QThreadPool* fileSystemPool()
{
    static const bool sized = [] {
        sharedFileSystemPool()->setMaxThreadCount(fileSystemThreads);
        return true;
    }();
    Q_UNUSED(sized)
    return sharedFileSystemPool();
}

}
