#include "client/modules/online/userSession/UserSessionModule.h"

#include "UserSessionConfig.h"
#include "client/modules/foundation/encryption/IEncryptionModule.h"
#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "shared/constants/Constants.h"
#include "shared/json/JsonUtils.h"
#include "shared/module/ModuleRegistry.h"

#include <QDir>
#include <QReadLocker>
#include <QStandardPaths>
#include <QWriteLocker>

#include <algorithm>

using Modules::FileSystem::IFileSystemModule;

namespace {

const QString sessionsFolderName = QStringLiteral("userSessions");
const QString productionEnvironment = QStringLiteral("Production");
const QString sessionKey = QStringLiteral("session");
const QString tokenKey = QStringLiteral("token");
const QString rememberMeKey = QStringLiteral("rememberMe");
const QString anyName = QStringLiteral("*");
// Characters that would make a game id a name pattern of its own, or several (a name filter splits at ";" and
// blanks).
const QString patternCharacters = QStringLiteral("*?[]; ");
const QChar pathSeparator = QLatin1Char('/');

// Only an explicit "remember me" lets the token out; anything else that could read as true does not.
bool mayHandOutToken(const QJsonObject& session)
{
    return session.value(rememberMeKey) == QJsonValue(true) && session.value(tokenKey).isString();
}

bool containsAny(const QString& text, const QString& characters)
{
    return std::any_of(
        characters.cbegin(), characters.cend(), [&](QChar character) { return text.contains(character); });
}

// Whether the encryption module can use the machine's key at all: without one, nothing could be decrypted, and the
// file is not to blame.
bool hasMachineKey(IEncryptionModule* encryption)
{
    try {
        encryption->encryptWithHardwareId(QByteArray());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}

UserSessionModule::UserSessionModule(QObject* parent)
    : IUserSessionModule(parent)
    , m_environmentName(productionEnvironment)
{
}

const QStringList& UserSessionModule::legacyTokenGameIds()
{
    static const QStringList ids = { ZK_LEGACY_TOKEN_GAME_IDS_INITIALIZER };
    return ids;
}

void UserSessionModule::setEnvironmentName(const QString& name)
{
    m_environmentName = name;
}

void UserSessionModule::setViewedGame(const QString& platformGameId, const QString& idString)
{
    m_viewedPlatformGameId = platformGameId;
    m_viewedIdString = idString;
}

bool UserSessionModule::isLoggedIn() const
{
    return m_loggedIn;
}

void UserSessionModule::setLoggedIn(bool loggedIn)
{
    if (loggedIn == m_loggedIn)
        return;
    m_loggedIn = loggedIn;
    if (!loggedIn) {
        m_legacyToken.clear();
        deleteSession();
    }
    emit loginStatusChanged(m_loggedIn);
}

QString UserSessionModule::legacyToken()
{
    if (!m_legacyToken.isEmpty() || m_tokenRead)
        return m_legacyToken;
    const QJsonObject stored = readSession();
    const QJsonObject session = stored.value(sessionKey).toObject();
    // An incomplete session decides nothing: the next call looks again.
    if (session.isEmpty() || !session.contains(tokenKey) || !session.contains(rememberMeKey))
        return QString();
    m_legacyToken = mayHandOutToken(session) ? session.value(tokenKey).toString() : QString();
    m_tokenRead = true;
    return m_legacyToken;
}

QVariantMap UserSessionModule::userSession()
{
    QReadLocker locker(&m_lock);
    QJsonObject stored = readSession();
    QJsonObject session = stored.value(sessionKey).toObject();
    if (session.contains(tokenKey) && !mayHandOutToken(session)) {
        session.remove(tokenKey);
        stored.insert(sessionKey, session);
    }
    return stored.toVariantMap();
}

void UserSessionModule::deleteSession()
{
    QWriteLocker locker(&m_lock);
    // Only the file this run found: a search now could pick the session of any game (with none viewed, the
    // oldest file of all).
    if (m_sessionFilePath.isEmpty())
        return;
    try {
        const QString path = m_sessionFilePath;
        if (!getModuleRegistry()->getModule<IFileSystemModule>()->remove(path))
            LOG_WARN("Cannot remove session file: %1", path);
    } catch (const Exception& error) {
        LOG_ERROR("Cannot remove session file: %1", error.message());
    }
    m_sessionFilePath.clear();
}

QString UserSessionModule::sessionFolder() const
{
    // The earlier client's data folder lies beside this client's, named after it.
    const QString application
        = QString(Constants::applicationName).replace(Constants::clientName, Constants::legacyProductName);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + pathSeparator
        + Constants::organizationName + pathSeparator + application + pathSeparator + sessionsFolderName;
    if (m_environmentName != productionEnvironment)
        folder += pathSeparator + m_environmentName;
    return folder;
}

QJsonObject UserSessionModule::readSession()
{
    QReadLocker locker(&m_lock);
    try {
        const QString path = getSessionFilePath();
        if (!path.isEmpty())
            return readSessionFile(path);
        LOG_DEBUG("No session file in %1", sessionFolder());
    } catch (const Exception& error) {
        LOG_ERROR("Could not read session file: %1", error.message());
    }
    return QJsonObject();
}

QString UserSessionModule::getSessionFilePath()
{
    if (!m_sessionFilePath.isEmpty())
        return m_sessionFilePath;
    IFileSystemModule* fileSystem = getModuleRegistry()->getModule<IFileSystemModule>();
    const QString folder = sessionFolder();
    const bool gameViewed = !m_viewedPlatformGameId.isEmpty();
    if (gameViewed && legacyTokenGameIds().contains(m_viewedPlatformGameId, Qt::CaseInsensitive)) {
        const QString name = QString(m_viewedIdString).replace(QLatin1Char('_'), QLatin1Char('-'));
        const bool plainName = !name.isEmpty() && !name.contains(pathSeparator) && name != QLatin1String(".")
            && name != QLatin1String("..");
        if (plainName && fileSystem->fileExists(folder + pathSeparator + name)) {
            m_sessionFilePath = folder + pathSeparator + name;
            return m_sessionFilePath;
        }
    }
    // A game id that is a pattern itself would choose another game's session.
    if (gameViewed && containsAny(m_viewedPlatformGameId, patternCharacters + pathSeparator))
        return QString();
    const QStringList names = fileSystem->entryList(folder,
        (gameViewed ? m_viewedPlatformGameId : QString()) + anyName,
        QDir::Time | QDir::Reversed,
        QDir::Files | QDir::NoSymLinks);
    if (!names.isEmpty())
        m_sessionFilePath = folder + pathSeparator + names.first();
    return m_sessionFilePath;
}

QJsonObject UserSessionModule::readSessionFile(const QString& path)
{
    QByteArray content;
    try {
        content = getModuleRegistry()->getModule<IFileSystemModule>()->readFileContent(path);
    } catch (const Exception& error) {
        // Gone, or not readable at the moment: what is stored stays for a later try.
        LOG_ERROR("Could not read session file: %1", error.message());
        return QJsonObject();
    }
    bool contentIsBad = false;
    try {
        QByteArray json = content;
        if (!JsonUtils::isValidJson(content)) {
            IEncryptionModule* encryption = getModuleRegistry()->getModule<IEncryptionModule>();
            try {
                json = encryption->decryptWithHardwareId(content);
            } catch (const Exception&) {
                // Garbage, or encrypted on other hardware: unless there is no machine key to decrypt with yet.
                contentIsBad = hasMachineKey(encryption);
                throw;
            }
        }
        contentIsBad = true;
        return JsonUtils::parseJsonObject(json);
    } catch (const Exception& error) {
        LOG_ERROR("Could not read session file: %1", error.message());
    }
    if (contentIsBad) {
        if (!getModuleRegistry()->getModule<IFileSystemModule>()->remove(path))
            LOG_WARN("Cannot access file: %1", path);
        // Another file may be found next time.
        m_sessionFilePath.clear();
    }
    return QJsonObject();
}

#include "moc_UserSessionModule.cpp"
