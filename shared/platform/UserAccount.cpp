/*
 * Looks up one entry of the user database and copies what it needs into a value that stays usable
 * after the lookup's buffer is gone. The search path and the groups are not part of that copy:
 * each call reads them afresh from the login definitions or the group database. The search path
 * depends on the user id alone, while the groups need a lookup that succeeded.
 */
#include "shared/platform/UserAccount.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {
const QString defaultShell = QStringLiteral("/bin/sh");
const QString loginDefinitionsFile = QStringLiteral("/etc/login.defs");
const QByteArray rootSearchPathKey = "ENV_SUPATH";
const QByteArray userSearchPathKey = "ENV_PATH";
const QByteArray pathAssignment = "PATH=";
// Debian's values of those keys, for a machine whose file does not set them.
const QString rootSearchPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
const QString userSearchPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
constexpr long fallbackBufferSize = 16384;
constexpr long largestBufferSize = 1 << 20;
}

UserAccount UserAccount::fromUserId(uint userId)
{
    UserAccount account;
    // Set before the lookup, so an account that fails it still carries the id asked for.
    account.m_userId = userId;
    if (userId == uint(-1)) {
        // (uid_t)-1 means "leave unchanged" to the set*id calls and never names a user.
        account.m_lookupError = ENOENT;
        return account;
    }

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = fallbackBufferSize;
    std::vector<char> buffer;
    passwd entry {};
    passwd* found = nullptr;
    int result = 0;
    do {
        buffer.resize(size_t(size));
        result = ::getpwuid_r(uid_t(userId), &entry, buffer.data(), buffer.size(), &found);
        // The doubled size is what the condition tests: from 16384 the tries run up to 1048576,
        // seven in all, and a larger first size is still tried once.
        size *= 2;
    } while (result == ERANGE && size <= largestBufferSize);

    // A missing entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (result != 0 || !found) {
        account.m_lookupError = result != 0 ? result : ENOENT;
        return account;
    }
    account.m_valid = true;
    account.m_groupId = entry.pw_gid;
    // The entry's strings point into buffer, so they are copied before it goes.
    account.m_name = QFile::decodeName(entry.pw_name);
    account.m_homeDirectory = QFile::decodeName(entry.pw_dir);
    account.m_shell = entry.pw_shell && *entry.pw_shell ? QFile::decodeName(entry.pw_shell) : defaultShell;
    return account;
}

QString UserAccount::searchPath() const
{
    const bool root = m_userId == 0;
    const QByteArray key = root ? rootSearchPathKey : userSearchPathKey;
    QFile definitions(loginDefinitionsFile);
    if (definitions.open(QIODevice::ReadOnly)) {
        while (!definitions.atEnd()) {
            // Tabs, repeated blanks and the line end collapse, so "ENV_PATH\t\tPATH=/bin\n" gives
            // two fields; a value with a blank inside gives three and is passed over.
            const QList<QByteArray> fields = definitions.readLine().simplified().split(' ');
            if (fields.size() != 2 || fields.at(0) != key)
                continue;
            QByteArray value = fields.at(1);
            // The value may be written as an assignment.
            if (value.startsWith(pathAssignment))
                value = value.mid(pathAssignment.size());
            // An empty value does not end the search: a later line may still set the key.
            if (!value.isEmpty())
                return QString::fromLocal8Bit(value);
        }
    }
    return root ? rootSearchPath : userSearchPath;
}

QVector<uint> UserAccount::groupIds() const
{
    QVector<uint> ids;
    if (!m_valid)
        return ids;
    const QByteArray name = QFile::encodeName(m_name);
    int count = 32;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 8; ++attempt) {
        groups.resize(size_t(count));
        int found = count;
        if (::getgrouplist(name.constData(), gid_t(m_groupId), groups.data(), &found) >= 0) {
            groups.resize(size_t(found));
            ids.append(m_groupId);
            for (const gid_t group : groups) {
                // The primary group is usually in the list too: 1000 with 1000, 27, 27 gives 1000,
                // 27.
                if (group != m_groupId && !ids.contains(uint(group)))
                    ids.append(uint(group));
            }
            return ids;
        }
        // Too small: found now holds the number needed.
        count = found > count ? found : count * 2;
    }
    ids.append(m_groupId);
    return ids;
}
