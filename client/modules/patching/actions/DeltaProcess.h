#pragma once

#include <QList>
#include <QProcess>
#include <QString>

namespace Modules::Patching {

// The delta program as a child process that gets files as open descriptors rather than names: a descriptor
// handed over stays open across the program's start (under the same number) and the program opens it as
// "/dev/fd/<number>", so no name, and no link put at one, decides which file it reads or writes. The descriptors
// stay close-on-exec in this process, so no other child inherits them.
class DeltaProcess : public QProcess
{
    Q_OBJECT
public:
    explicit DeltaProcess(QObject* parent = nullptr);

    // The descriptors the program inherits; they must stay open until it has started.
    void setInheritedDescriptors(const QList<int>& descriptors);
    // The name under which the program opens the descriptor.
    static QString descriptorName(int descriptor);

protected:
    void setupChildProcess() override;

private:
    QList<int> m_inherited;
};

}
