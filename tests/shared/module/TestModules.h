/*
 * Gives the module tests an interface with an implementation and a class derived from that, for
 * lookups and class names.
 */
#pragma once

// Small modules behind module interfaces, standing in for the client's real ones.

#include "shared/module/Module.h"

class ISampleModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;
    virtual QString sample() const = 0;
};

class SampleModule : public ISampleModule
{
    Q_OBJECT
public:
    using ISampleModule::ISampleModule;
    QString sample() const override { return QStringLiteral("sample"); }
};

class DerivedSampleModule : public SampleModule
{
    Q_OBJECT
public:
    using SampleModule::SampleModule;
};

namespace Tests {

class IOtherModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;
};

namespace Nested {

// The name has namespaces, a leading Dummy and a trailing Implementation, so every part of the
// naming rule applies and leaves "Widget".
class DummyWidgetImplementation : public Module
{
    Q_OBJECT
public:
    using Module::Module;
};

}

}
