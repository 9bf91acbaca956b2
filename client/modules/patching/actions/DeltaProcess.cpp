#include "client/modules/patching/actions/DeltaProcess.h"

#include <fcntl.h>

namespace Modules::Patching {

DeltaProcess::DeltaProcess(QObject* parent)
    : QProcess(parent)
{
}

void DeltaProcess::setInheritedDescriptors(const QList<int>& descriptors)
{
    m_inherited = descriptors;
}

QString DeltaProcess::descriptorName(int descriptor)
{
    return QStringLiteral("/dev/fd/%1").arg(descriptor);
}

void DeltaProcess::setupChildProcess()
{
    // In the child between fork and exec: only async-signal-safe calls, and nothing that allocates.
    for (const int descriptor : qAsConst(m_inherited))
        ::fcntl(descriptor, F_SETFD, 0);
}

}

#include "moc_DeltaProcess.cpp"
