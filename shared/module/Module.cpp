/*
 * Derives a module's name from its meta object, finds its registry through the QObject parent, and
 * supplies empty setup steps for modules that need none.
 */
#include "shared/module/Module.h"

#include "shared/exceptions/Dependency.h"
#include "shared/module/ModuleRegistry.h"

namespace {
const QString dummyPrefix = QStringLiteral("Dummy");
const QString implementationSuffix = QStringLiteral("Implementation");
}

Module::Module(QObject* parent)
    : ThrowingObject(parent)
{
}

QString Module::getClassName() const
{
    return QString::fromLatin1(metaObject()->className());
}

QString Module::moduleNameOf(const QString& className)
{
    // "Net::DummyChatImplementation" becomes "DummyChatImplementation", then "ChatImplementation",
    // then "Chat".
    QString name = className.split(QStringLiteral("::")).last();
    if (name.startsWith(dummyPrefix))
        name.remove(0, dummyPrefix.size());
    if (name.endsWith(implementationSuffix))
        name.chop(implementationSuffix.size());
    return name;
}

QString Module::getModuleName() const
{
    return moduleNameOf(getClassName());
}

ModuleRegistry* Module::getModuleRegistry() const
{
    // The parent is looked up on each call, so a module without a registry can be constructed and
    // throws only here.
    auto* registry = qobject_cast<ModuleRegistry*>(parent());
    if (!registry)
        throw Exceptions::ModuleRegistryNotFound(
            QStringLiteral("Could not find ModuleRegistry for %1").arg(getClassName()), this, ZK_SITE);
    return registry;
}

void Module::setupConnections()
{
}

void Module::initialize()
{
}

#include "moc_Module.cpp"
