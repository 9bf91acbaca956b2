#include "client/modules/patching/actions/FileSystemPool.h"

#include <QThreadPool>

namespace Modules::Patching {

namespace {

constexpr int fileSystemThreads = 8;
// Enough for a run's transfers in flight and the files fetched ahead of their turn to sync at once.
constexpr int syncingThreads = 32;

class SizedPool : public QThreadPool
{
public:
    explicit SizedPool(int threads) { setMaxThreadCount(threads); }
};

Q_GLOBAL_STATIC_WITH_ARGS(SizedPool, sharedFileSystemPool, (fileSystemThreads))
Q_GLOBAL_STATIC_WITH_ARGS(SizedPool, sharedSyncingPool, (syncingThreads))

}

QThreadPool* fileSystemPool()
{
    return sharedFileSystemPool();
}

QThreadPool* syncingPool()
{
    return sharedSyncingPool();
}

}
