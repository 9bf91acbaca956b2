/*
 * Starts the browser engine, creates the main window and routes messages to the page or to a
 * native box. initialize does the first two in that order, and only when the UI package exists;
 * without it the view pointer stays null and the methods that use the view check for that. The
 * page itself is loaded later, by the first showFrontend. The engine's folders depend on the
 * environment's name, so that environments do not share data.
 */
#include "client/modules/shell/gui/GuiModule.h"

#include "client/modules/foundation/localization/ILocaleModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/shell/gui/BrowserView.h"
#include "client/modules/shell/gui/FrontendViewLog.h"
#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"
#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/QBrowserManager.h"
#include "lumet/common/LumetScheme.h"
#include "shared/constants/Constants.h"
#include "shared/localization/Locale.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/taskDialog/TaskDialogHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString productionEnvironmentName = QStringLiteral("Production");
const QString frontendStartPage = QStringLiteral("index.html");
const QString browserHelperProgram = QStringLiteral("LumetWebHelper");
const QString browserResourcesFolder = QStringLiteral("resources");
const QString browserLocalesFolder = QStringLiteral("resources/locales");
const QString frontendPackage = QStringLiteral("resources/frontend.pak");
const QString browserCacheFolderName = QStringLiteral("webcache");
const QString browserUserDataFolder = QStringLiteral("usercache");
const QString browserLogFile = QStringLiteral("browser.log");
const QString localePattern = QStringLiteral("ll-CC");
// Opaque, red 29, green 41, blue 56: the page's own background, so that nothing flashes before it paints.
constexpr int browserBackgroundColor = int(0xFF1D2938);
// The engine's informational level.
constexpr int browserLogSeverityInfo = 2;
// Translation ids for qtTrId, which returns the id itself when no loaded translation has it.
const char* const genericErrorId = "ClientApplication.GenericError_Message";
const char* const keyValuePairId = "ClientApplication.GenericKeyValuePair";

}

// The default path is fixed here from the program's folder, so the application object must exist
// before this module is constructed.
GuiModule::GuiModule(QObject* parent)
    : IGuiModule(parent)
    , m_packagePath(QDir(QCoreApplication::applicationDirPath()).filePath(frontendPackage))
{
}

void GuiModule::initialize()
{
    // A second call does nothing once the view exists. After a call that found no package, another
    // one tries again.
    if (m_browserView)
        return;
    // Without a package there is no page to show, and no window is made; the client's update brings one, and
    // messages meanwhile go to the native box.
    if (!QFileInfo::exists(m_packagePath)) {
        LOG_WARN("No web UI package to show");
        return;
    }
    initializeBrowser();
    // The page objects look their modules up now: every module exists before any is initialised.
    m_browserView = new BrowserView(this);
    // Connected before any page is loaded, since loading waits for showFrontend; no load signal is
    // missed.
    connectBrowserView();
}

BrowserView* GuiModule::browserView() const
{
    // Null while no window was made, and again after the view has been destroyed.
    return m_browserView;
}

void GuiModule::initializeBrowser()
{
    // The engine is set up at most once per module. The flag is set only at the end, so a module
    // lookup that throws below leaves it false and a later call starts over.
    if (m_browserInitialized)
        return;
    const QSharedPointer<ModuleRegistry> registry = ModuleRegistry::instance();
    const Locale locale
        = Locale::parse(registry->getModule<Modules::Locale::ILocaleModule>()->getClientLocale(), QString());
    const QString environment = registry->getModule<ISwitchFileModule>()->getEnvironmentSwitchFile()->getName();
    const QDir application(QCoreApplication::applicationDirPath());
    const QString dataFolder = browserDataFolder(environment);
    // The engine's settings take std::string; toStdString encodes the text as UTF-8, which keeps
    // paths with non-ASCII characters intact.
    const auto utf8 = [](const QString& text) { return text.toStdString(); };

    lumet::QBrowserManager* browser = lumet::QBrowserManager::Instance();
    // All settings are filled in before Initialize is called at the end of this method.
    lumet::ILumetBrowserSettings* settings = browser->GetSettings();
    settings->SetNoSandbox(1);
    settings->SetMultiThreadedMessageLoop(1);
    settings->SetBackgroundColor(browserBackgroundColor);
    settings->SetLogSeverity(browserLogSeverityInfo);
    settings->SetLocale(utf8(locale.format(localePattern)));
    settings->SetResourcesDirPath(utf8(application.filePath(browserResourcesFolder)));
    settings->SetLocalesDirPath(utf8(application.filePath(browserLocalesFolder)));
    settings->SetUiPackagePath(utf8(m_packagePath));
    settings->SetBrowserSubprocessPath(utf8(application.filePath(browserHelperProgram)));
    settings->SetCachePath(utf8(browserCacheFolder(environment)));
    settings->SetUserDataPath(utf8(dataFolder + QLatin1Char('/') + browserUserDataFolder));
    settings->SetLogFile(utf8(dataFolder + QLatin1Char('/') + browserLogFile));
    // The manager is a single instance outside this object's ownership, so its shutdown is tied to
    // the application's end rather than to this module's destructor.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, browser, &lumet::QBrowserManager::Shutdown);
    // The shared manager may have been initialised elsewhere already, in which case it is not
    // started a second time.
    if (!browser->IsInitialized())
        browser->Initialize();
    m_browserInitialized = true;
}

void GuiModule::connectBrowserView()
{
    // Relayed at each finished load, so a reload of the page emits the signal again.
    connect(m_browserView, &BrowserView::loadFinished, this, [this] { emit gameLoginDialogShown(); });
    FrontendViewLog::follow(m_browserView);
    // Closing the window is always the quit handler's decision: to the tray, or a quit.
    try {
        // The lookup throws when the module is missing. That is caught, so the window still comes
        // up, but its close requests then lead nowhere.
        auto* quitHandler = ModuleRegistry::instance()->getModule<IQuitHandlerModule>();
        connect(m_browserView, &BrowserView::closeRequested, quitHandler, &IQuitHandlerModule::closeClient);
    } catch (const Exception& error) {
        LOG_ERROR("The main window cannot be closed: %1", error.message());
    }
}

QString GuiModule::browserDataFolder(const QString& environmentName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The comparison is exact and case-sensitive. An environment named Test gets the subfolder
    // Test, while Production uses the application's folder itself.
    if (environmentName == productionEnvironmentName)
        return folder;
    return folder + QLatin1Char('/') + environmentName;
}

// For an environment named Test the result is Test/webcache below the cache location, and the
// earlier place is Test/webcache below the data location. The method also changes the disk: it
// moves or removes the earlier cache, so it belongs before the engine starts using either folder.
QString GuiModule::browserCacheFolder(const QString& environmentName)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (environmentName != productionEnvironmentName)
        folder += QLatin1Char('/') + environmentName;
    folder += QLatin1Char('/') + browserCacheFolderName;

    const QString earlier = browserDataFolder(environmentName) + QLatin1Char('/') + browserCacheFolderName;
    const QFileInfo earlierInfo(earlier);
    // isDir follows symbolic links, hence the second test: a link is neither moved nor emptied,
    // because its target may lie anywhere.
    if (earlierInfo.isDir() && !earlierInfo.isSymLink()) {
        // A cache is only worth keeping where it moves at once (the same disk); otherwise the engine fills a new one.
        QDir().mkpath(QFileInfo(folder).path());
        // Only the parent folder was created above, because the rename needs the target itself to
        // be absent. If the new cache exists already, the rename is not even tried and the earlier
        // one is removed.
        if (QFileInfo::exists(folder) || !QDir().rename(earlier, folder)) {
            // A failed removal only costs disk space, so it is logged and the new folder is
            // returned all the same.
            if (!QDir(earlier).removeRecursively()) {
                // A static method has no object to take the log context from, so the logger is
                // named here.
                LOG_USE_LOGGER("GuiModule");
                LOG_WARN("Could not remove the browser cache left in the data folder: %1", earlier);
            }
        }
    }
    return folder;
}

QString GuiModule::startUrl()
{
    // The two parts are joined without a separator, so the prefix has to end with a slash.
    return lumet::LumetScheme::urlPrefix() + frontendStartPage;
}

void GuiModule::setGameContext(const GameContext& context)
{
    if (m_browserView)
        m_browserView->setGameContext(context);
}

void GuiModule::showFrontend()
{
    // The flag records the first request, not a loaded page. Later calls therefore never load the
    // page again, even while the first load is still running.
    if (m_frontendAvailable) {
        ModuleRegistry::instance()->getModule<ISystemIntegrationModule>()->bringToFront();
        return;
    }
    m_frontendAvailable = true;
    openWindow();
}

void GuiModule::openWindow()
{
    // Without a view the request has no effect, although showFrontend has already set its flag.
    if (m_browserView)
        m_browserView->CreateBrowser(startUrl().toStdString());
}

void GuiModule::showFrontendMessage(
    Gui::Message::Api::MessageType messageType, Shared::Client::Message::Enum message, const QVariantMap& messageValues)
{
    // The page can show the message by its type. The native box below has no use for the type and
    // presents each message as an error.
    if (m_browserView) {
        m_browserView->messageApi()->showMessage(messageType, message, messageValues);
        return;
    }
    showErrorMessage(formatErrorMessage(message, messageValues));
}

void GuiModule::showErrorMessage(const QString& message)
{
    TaskDialogHelper::showErrorMessage(Constants::productDisplayName, QString(), message);
}

// With the values b=2 and a=1 the text has four lines: the generic text, the message's key name,
// the line for a and the line for b. The map iterates in key order, so the order of insertion does
// not matter.
QString GuiModule::formatErrorMessage(Shared::Client::Message::Enum message, const QVariantMap& messageValues)
{
    QString text = qtTrId(genericErrorId);
    text += QLatin1Char('\n') + Shared::Client::Message::toString(message);
    // Both values go into one arg call, which replaces the markers in a single pass; a key that
    // itself contains %2 is thus not filled in by mistake.
    for (auto it = messageValues.cbegin(); it != messageValues.cend(); ++it)
        text += QLatin1Char('\n') + qtTrId(keyValuePairId).arg(it.key(), it.value().toString());
    return text;
}

#include "moc_GuiModule.cpp"
