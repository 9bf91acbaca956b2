/*
 * Reads the user's stored rendering choice and reduces it to one of two known fall-backs or an
 * empty string. The value is fetched from the settings module on each call, so a changed setting
 * shows at the next one.
 */
#include "client/modules/shell/rendering/RenderingModule.h"

#include "client/modules/online/settings/ISettingModule.h"
#include "shared/module/ModuleRegistry.h"

namespace {
const QString renderingFallbackKey = QStringLiteral("RenderingFallback");
const QString angle = QStringLiteral("angle");
const QString software = QStringLiteral("software");
}

RenderingModule::RenderingModule(QObject* parent)
    : IRenderingModule(parent)
{
}

QString RenderingModule::rendererFallback()
{
    ISettingModule* settings = getModuleRegistry()->getModule<ISettingModule>();
    return normalised(settings->value(QSettings::UserScope, ISettingModule::MainApp, renderingFallbackKey));
}

QString RenderingModule::normalised(const QVariant& storedValue)
{
    // Lower case makes the comparison ignore case: "ANGLE" gives "angle", while "opengl" or a
    // missing value gives an empty string.
    const QString value = storedValue.toString().toLower();
    return value == angle || value == software ? value : QString();
}

#include "moc_RenderingModule.cpp"
