#pragma once

#include "shared/module/ThrowingObject.h"

class ModuleRegistry;

// Base of every feature of the client. Modules are children of the one ModuleRegistry and find each other
// through it by interface type. Within a batch of modules, setupConnections() runs on all of them before
// initialize() runs on any.
class Module : public ThrowingObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit Module(QObject* parent = nullptr);

    Q_INVOKABLE QString getClassName() const;
    // The class name without namespaces, a leading "Dummy" and a trailing "Implementation".
    Q_INVOKABLE QString getModuleName() const;

    // The registry this module is a child of; throws Exceptions::ModuleRegistryNotFound otherwise.
    ModuleRegistry* getModuleRegistry() const;

    // The module-name rule on a class name, for callers that only have the name.
    static QString moduleNameOf(const QString& className);

public slots:
    virtual void setupConnections();
    virtual void initialize();
};
