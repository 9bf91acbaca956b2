/*
 * Creates the shared registry on the first call of instance() and drops it when the application
 * object is destroyed, with one mutex around both steps. A failed lookup also ends here, as an
 * exception that carries the readable type name and the caller's place.
 */
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>
#include <QRecursiveMutex>
#include <QThread>

#include <cstdlib>
#include <cxxabi.h>

namespace {

// Recursive, as dropRegistry() may destroy the registry under the lock: a destructor that calls
// instance() on that thread would otherwise deadlock.
QRecursiveMutex registryMutex;
QSharedPointer<ModuleRegistry> registryInstance;

void dropRegistry()
{
    QMutexLocker lock(&registryMutex);
    registryInstance.reset();
}

QString readableTypeName(const char* mangled)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // The demangler allocates with malloc, so the text is copied before this; after a failure the
    // pointer is null and free does nothing.
    std::free(demangled);
    return name;
}

}

ModuleRegistry::ModuleRegistry() = default;

QSharedPointer<ModuleRegistry> ModuleRegistry::instance()
{
    QMutexLocker lock(&registryMutex);
    if (!registryInstance) {
        registryInstance = QSharedPointer<ModuleRegistry>(new ModuleRegistry());
        // The registry, and every module still its child, goes with the application object.
        qAddPostRoutine(&dropRegistry);
    }
    return registryInstance;
}

void ModuleRegistry::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(),
        "ModuleRegistry::getModule",
        "modules are reached from the main thread only");
}

void ModuleRegistry::throwNotFound(const char* typeName, const char* function, const char* file, int line) const
{
    throw Exceptions::ModuleNotFound(
        QStringLiteral("Could not find module of type: %1").arg(readableTypeName(typeName)),
        this,
        function,
        file,
        quint64(line));
}

#include "moc_ModuleRegistry.cpp"
