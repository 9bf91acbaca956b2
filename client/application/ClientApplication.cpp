// The application object itself: what the process sets up before anything else (the platform, logging, the crash
// reports, the mutex that marks the running client), the run of the start and the event loop, and the last
// resort for exceptions that escape a receiver. The start, the modules, the fatal errors and the way out each
// have a file of their own beside this one.
#include "client/application/ClientApplication.h"

#include "client/application/ClientExitCodes.h"
#include "client/application/ModuleConnector.h"
#include "client/modules/shell/splashScreen/SplashScreenWindow.h"
#include "lumet/browser/QBrowserManager.h"
#include "shared/breakpad/Controller.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/platform/CrashHandler.h"
#include "shared/taskDialog/TaskDialog.h"
#include "shared/taskDialog/TaskDialogHelper.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <QTime>

namespace {

const QString mainThreadName = QStringLiteral("main");
const QString crashReportProcessType = QStringLiteral("client");
const char* const platformVariable = "QT_QPA_PLATFORM";
const char* const displayVariables[] = { "DISPLAY", "WAYLAND_DISPLAY" };
// Qt's platform that needs no display server.
const QByteArray headlessPlatform = QByteArrayLiteral("offscreen");
// Set by ClientApplication::choosePlatform for the application object under construction.
bool constructedWithoutDisplay = false;

}

ClientApplication::ClientApplication(int& argc, char** argv)
    : QApplication(argc, choosePlatform(argv))
    , m_displayAvailable(!constructedWithoutDisplay)
    , m_appMutex(Constants::appMutexNamePattern, SystemMutex::Create)
{
    if (!m_displayAvailable) {
        // Processes this one starts (a restart) choose their platform for themselves.
        qunsetenv(platformVariable);
    }
    // Nobody would see a dialog, and a modal one would never end.
    TaskDialog::setDisplayAvailable(m_displayAvailable);
    Logging::ensureInitialized();
    // The first instance also owns its mutex for as long as it lives, which is how the JSON-RPC module tells
    // that this process is the running client (and may take over the socket of a crashed one).
    if (m_appMutex.error() == SystemMutex::NoError)
        m_appMutex.wait(0);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QThread::currentThread()->setObjectName(mainThreadName);
    m_startTime.start();
    // For whatever still draws from qrand(); the client's own code takes QRandomGenerator, which seeds itself.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QTime::currentTime().msec()));
    QT_WARNING_POP

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    m_crashReportController = Breakpad::Controller::install(crashReportProcessType, arguments);
    m_crashReportController->setConsentQuestion([](const QString& title, const QString& text) {
        return TaskDialogHelper::showMessage(title, text, QString()) == TaskDialogHelper::Yes;
    });

    TaskDialogHelper* taskDialogHelper = TaskDialogHelper::instance();
    connect(taskDialogHelper, &TaskDialogHelper::restartApplication, this, &ClientApplication::restartApplication);
    connect(taskDialogHelper, &TaskDialogHelper::reinstallApplication, this, &ClientApplication::reinstallApplication);

    m_moduleConnector = new ModuleConnector(this);
}

bool ClientApplication::displayAvailable()
{
    if (!qEnvironmentVariableIsEmpty(platformVariable))
        return true;
    for (const char* variable : displayVariables) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

char** ClientApplication::choosePlatform(char** argv)
{
    constructedWithoutDisplay = !displayAvailable();
    if (constructedWithoutDisplay)
        qputenv(platformVariable, headlessPlatform);
    return argv;
}

// The modules are not deleted here: the registry owns them and takes them along when the process ends.
ClientApplication::~ClientApplication()
{
    TaskDialogHelper::instance()->deleteLater();
}

int ClientApplication::run()
{
    int loopResult = 0;
    try {
        start();
        loopResult = exec();
    } catch (...) {
        handleFatalException(std::current_exception());
    }
    // Whichever way the start or the loop ended, the pages go before the engine does at exit.
    lumet::QBrowserManager::Instance()->Shutdown();
    return m_exitCode != 0 ? m_exitCode : loopResult;
}

bool ClientApplication::notify(QObject* receiver, QEvent* event)
{
    // Every thread that runs an event loop passes here, Qt's own among them: each gets its alternate signal
    // stack on its first event, so that a stack overflow there is written as a dump too.
    CrashHandler::protectCurrentThread();
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        closeBrowserWindows();
        LOG_FATAL("Unexpected exception occurred");
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
        return true;
    }
}

#include "moc_ClientApplication.cpp"
