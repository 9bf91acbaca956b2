/*
 * Turns an account into the environment of a started program: the login defaults go into one map
 * keyed by name, merges then write over them, and the map is flattened last. A later merge
 * therefore wins over an earlier one.
 */
#include "service/impersonation/EnvironmentBlock.h"

#include "service/impersonation/WindowsExceptions.h"

#include <cerrno>

namespace {
const QString homeVariable = QStringLiteral("HOME");
const QString userVariable = QStringLiteral("USER");
const QString logNameVariable = QStringLiteral("LOGNAME");
const QString shellVariable = QStringLiteral("SHELL");
const QString pathVariable = QStringLiteral("PATH");
}

EnvironmentBlock EnvironmentBlock::fromUserHandle(const UserAccount& user)
{
    // A lookup that left no error number is reported as ENOENT, so the exception never carries 0.
    if (!user.isValid()) {
        throw Exceptions::Windows::Impersonation(QStringLiteral("Could not create environment block"),
            nullptr,
            ZK_SITE,
            quint64(user.lookupError() ? user.lookupError() : ENOENT));
    }
    EnvironmentBlock block;
    block.m_variables.insert(homeVariable, user.homeDirectory());
    block.m_variables.insert(userVariable, user.name());
    block.m_variables.insert(logNameVariable, user.name());
    block.m_variables.insert(shellVariable, user.shell());
    block.m_variables.insert(pathVariable, user.searchPath());
    return block;
}

void EnvironmentBlock::merge(const QVariantMap& variables)
{
    // Names are not checked here: "A=B" with value "C" would become the entry "A=B=C", which reads
    // as A set to "B=C".
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_variables.insert(it.key(), it.value().toString());
}

QStringList EnvironmentBlock::entries() const
{
    QStringList entries;
    entries.reserve(m_variables.size());
    // An empty value still yields an entry, "NAME=".
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it)
        entries.append(it.key() + QLatin1Char('=') + it.value().toString());
    return entries;
}
