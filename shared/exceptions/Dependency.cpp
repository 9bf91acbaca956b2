#include "shared/exceptions/Dependency.h"

ZK_DEFINE_EXCEPTION(Exceptions::Dependency, Exception, Dependency)
ZK_DEFINE_EXCEPTION(Exceptions::Dependency::Missing, Exceptions::Dependency, DependencyMissing)
ZK_DEFINE_EXCEPTION(Exceptions::Dependency::Destroyed, Exceptions::Dependency, DependencyDestroyed)
ZK_DEFINE_EXCEPTION(Exceptions::ModuleNotFound, Exceptions::Dependency::Missing, ModuleNotFound)
ZK_DEFINE_EXCEPTION(Exceptions::ModuleRegistryNotFound, Exceptions::Dependency::Missing, ModuleRegistryNotFound)
