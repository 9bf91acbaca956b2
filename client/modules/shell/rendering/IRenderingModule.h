#pragma once

#include "shared/module/Module.h"

#include <QString>

// How far the user's rendering is stepped down from native OpenGL. The browser host reads the same stored value
// at its start and turns "software" into engine switches; the client itself never writes it.
class IRenderingModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // "", "angle" or "software": the user's "RenderingFallback" in lower case when it is one of the two fall-backs,
    // empty for native OpenGL (nothing stored, or anything else). Errors of the settings module reach the caller.
    virtual QString rendererFallback() = 0;
};
