#pragma once

class QThreadPool;

namespace Modules::Patching {

// The threads on which actions work on the file system: looks at names, new files, syncs and the renames that
// follow them. Apart from the global pool, which hashes, so that neither kind of work queues behind the other;
// with more threads than the machine has cores, since such work mostly waits for the disk, and the file system
// serves many syncs at once.
QThreadPool* fileSystemPool();

}
