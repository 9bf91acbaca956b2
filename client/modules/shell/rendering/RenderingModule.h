#pragma once

#include "client/modules/shell/rendering/IRenderingModule.h"

class RenderingModule : public IRenderingModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit RenderingModule(QObject* parent = nullptr);

    QString rendererFallback() override;

    // The fall-back a stored value stands for (see rendererFallback).
    static QString normalised(const QVariant& storedValue);
};
