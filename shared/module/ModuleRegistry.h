#pragma once

#include "shared/exceptions/Dependency.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/module/Module.h"

#include <QObject>
#include <QSharedPointer>

#include <typeinfo>

// The process-wide owner of all modules. Modules are found by the interface (or class) they implement; the
// first-created module of a type wins.
class ModuleRegistry : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static QSharedPointer<ModuleRegistry> instance();

    template <typename T>
    T* getModule() const;

private:
    ModuleRegistry();
    [[noreturn]] void throwNotFound(const char* typeName, const char* function, const char* file, int line) const;
};

template <typename T>
T* ModuleRegistry::getModule() const
{
    static_assert(std::is_base_of_v<Module, T>, "modules derive from Module");
    if (T* module = findChild<T*>(QString(), Qt::FindDirectChildrenOnly))
        return module;
    throwNotFound(typeid(T).name(), ZK_SITE);
}
