#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A collaborator that is missing or was destroyed.
class Dependency : public Exception
{
    ZK_EXCEPTION(Exceptions::Dependency, Exception)
public:
    class Missing;
    class Destroyed;
};

class Dependency::Missing : public Dependency
{
    ZK_EXCEPTION(Exceptions::Dependency::Missing, Dependency)
};

class Dependency::Destroyed : public Dependency
{
    ZK_EXCEPTION(Exceptions::Dependency::Destroyed, Dependency)
};

// No module of the asked type lives in the module registry.
class ModuleNotFound : public Dependency::Missing
{
    ZK_EXCEPTION(Exceptions::ModuleNotFound, Dependency::Missing)
};

// A module asked for its registry while not being a child of it.
class ModuleRegistryNotFound : public Dependency::Missing
{
    ZK_EXCEPTION(Exceptions::ModuleRegistryNotFound, Dependency::Missing)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Dependency)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Dependency::Missing)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Dependency::Destroyed)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::ModuleNotFound)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::ModuleRegistryNotFound)
