#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class ISwitchFileModule;

// The environment the client runs against, as the page reads it ("switchFileService").
class SwitchFileFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap environmentSwitchFile READ environmentSwitchFile CONSTANT)
public:
    SwitchFileFacade(ISwitchFileModule* module, QObject* parent);

    QVariantMap environmentSwitchFile() const;

private:
    QPointer<ISwitchFileModule> m_module;
};
