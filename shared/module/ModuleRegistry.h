#pragma once

#include "shared/exceptions/Dependency.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/module/Module.h"

#include <QObject>
#include <QSharedPointer>

#include <typeinfo>

// The process-wide owner of all modules. Modules are found by the interface (or class) they implement; the
// first-created module of a type wins.
//
// Threads: the registry and every module live on the main thread, and are looked up and called there only (the
// lookup walks the registry's children, which nothing guards). Work that runs on another thread (hashing, file
// patching, process watching) is given what it needs when it starts, never looks a module up, and hands its
// results back through queued signals or promises settled on the main thread. Debug builds assert the lookups'
// thread.
class ModuleRegistry : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static QSharedPointer<ModuleRegistry> instance();

    template <typename T> T* getModule() const;

private:
    ModuleRegistry();
    // Asserts, in debug builds, that the caller runs on the registry's (the main) thread.
    void checkThread() const;
    [[noreturn]] void throwNotFound(const char* typeName, const char* function, const char* file, int line) const;
};

template <typename T> T* ModuleRegistry::getModule() const
{
    static_assert(std::is_base_of_v<Module, T>, "modules derive from Module");
    checkThread();
    if (T* module = findChild<T*>(QString(), Qt::FindDirectChildrenOnly))
        return module;
    throwNotFound(typeid(T).name(), ZK_SITE);
}
