// How the client ends when something goes wrong: an exception that stopped the start or the event loop becomes its
// log lines, dialog and exit code; an unusable launcher service ends the client once; exceptions that arrive
// as maps from other threads and processes are rethrown during the start and logged afterwards.
#include "client/application/ClientApplication.h"

#include "client/application/ApplicationException.h"
#include "client/application/ClientExitCodes.h"
#include "client/modules/ipc/clientService/CouldNotConnectToService.h"
#include "client/modules/ipc/clientService/ServiceNotStarted.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ThrowingObject.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/taskDialog/TaskDialogHelper.h"

#include <QException>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>

namespace {

// Exceptions that travel as maps are told apart by the class names they carry.
const QString networkExceptionType = QStringLiteral("Exceptions::IO::Network");
const QString missingPlatformInfoExceptionType = QStringLiteral("Exceptions::Platform::MissingInfo");

const QString typeKey = QStringLiteral("type");
const QString messageKey = QStringLiteral("message");
const QString nestedExceptionKey = QStringLiteral("nestedException");

// A value of an exception map as one line of text.
QString mapValueText(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>())
        return mapValueText(value.value<QJsonValue>().toVariant());
    switch (value.userType()) {
    case QMetaType::QStringList:
        return value.toStringList().join(QStringLiteral(", "));
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

bool isNullValue(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>()) {
        const QJsonValue json = value.value<QJsonValue>();
        return json.isNull() || json.isUndefined() || (json.isString() && json.toString().isEmpty());
    }
    if (!value.isValid() || value.isNull())
        return true;
    // Exceptions without a cause carry an empty text in its place.
    return value.userType() == QMetaType::QString && value.toString().isEmpty();
}

QVariantMap nestedMap(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>())
        return value.value<QJsonValue>().toObject().toVariantMap();
    return value.toMap();
}

}

void ClientApplication::handleFatalException(std::exception_ptr error)
{
    // Whatever follows (a dialog, or the end) is nothing the start's window should stay in front of.
    SplashScreen::closeHostWindow(0);
    try {
        std::rethrow_exception(error);
    } catch (const Exceptions::ClientIntegrityFailed& integrityFailure) {
        closeBrowserWindows();
        LOG_FATAL("%1", integrityFailure.toString(true, true));
        m_exitCode = exitCodeUnavailable;
        TaskDialogHelper::showReinstallClient();
    } catch (const Exceptions::ServiceNotStarted& notStarted) {
        // Normally its module's signal has closed the client already, and this does nothing.
        showServiceUnavailableAndCloseClient(notStarted.message());
    } catch (const Exceptions::CouldNotConnectToService& notConnected) {
        showCannotStartServiceAndCloseClient(notConnected.message());
    } catch (const Exceptions::Application::CLIOnlyCommand& command) {
        LOG_INFO("%1", command.message());
        LOG_INFO("Quitting after executing CLI command.");
    } catch (const Exceptions::Application::Running&) {
        LOG_INFO("Quitting because application is already running.");
    } catch (const Exceptions::Application::JsonRPC&) {
        LOG_INFO("Quitting because application is already running but command line could not be sent.");
        closeBrowserWindows();
        TaskDialogHelper::showApplicationError();
    } catch (const Exceptions::Application::ZkHelperErrorMessage&) {
        // The helper's dialog stays in front; this start ends without a word.
    } catch (const Exceptions::Application::UpdateRunning&) {
        // The setup replaces the client's files; this start ends without a word.
    } catch (const Exceptions::Platform::MissingInfo& missing) {
        closeBrowserWindows();
        LOG_FATAL("%1", missing.toString(true, true));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const Exceptions::Application::NoDisplay& noDisplay) {
        LOG_FATAL("%1", noDisplay.message());
        // The log may be off; whoever started the client from a shell or a script learns why it ended.
        std::fprintf(stderr, "%s\n", qPrintable(noDisplay.message()));
        m_exitCode = exitCodeUnavailable;
    } catch (const QVariantMap& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled exception occurred: %1", exceptionMapToString(exception));
        m_exitCode = exitCodeSoftware;
        if (exception.value(typeKey).toString() == networkExceptionType)
            TaskDialogHelper::showNoNetwork();
        else
            TaskDialogHelper::showUnexpectedException();
    } catch (const Exception& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled exception occurred: %1", exception.toString(true, true));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const QException& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled QException occurred: %1", QString::fromLocal8Bit(exception.what()));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const std::exception& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled std::exception occurred: %1", QString::fromLocal8Bit(exception.what()));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (...) {
        closeBrowserWindows();
        LOG_FATAL("Unexpected exception occurred");
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    }
}

void ClientApplication::showServiceUnavailableAndCloseClient(const QString& error)
{
    closeClientForServiceFailure(error, &TaskDialogHelper::showCouldNotConnectToService);
}

void ClientApplication::showCannotStartServiceAndCloseClient(const QString& error)
{
    closeClientForServiceFailure(error, &TaskDialogHelper::showUntrustedService);
}

void ClientApplication::closeClientForServiceFailure(const QString& error, void (*showDialog)())
{
    std::call_once(m_serviceFailureOnce, [&] {
        closeBrowserWindows();
        LOG_FATAL("%1", error);
        showDialog();
        // Whatever start comes next is free to become the running client.
        m_appMutex.release();
        m_appMutex.close();
        m_exitCode = exitCodeUnavailable;
        QCoreApplication::exit(exitCodeUnavailable);
    });
}

QString ClientApplication::exceptionMapToString(const QVariantMap& exception)
{
    QString text = QStringLiteral("%1: %2\n")
                       .arg(mapValueText(exception.value(typeKey)), mapValueText(exception.value(messageKey)));
    for (auto entry = exception.constBegin(); entry != exception.constEnd(); ++entry) {
        if (entry.key() == typeKey || entry.key() == messageKey || entry.key() == nestedExceptionKey)
            continue;
        text += QStringLiteral("%1: %2\n").arg(entry.key(), mapValueText(entry.value()));
    }
    const QVariant nested = exception.value(nestedExceptionKey);
    if (!isNullValue(nested))
        text += QStringLiteral("%1: %2\n").arg(QStringLiteral("caused by"), exceptionMapToString(nestedMap(nested)));
    return text;
}

void ClientApplication::handleAsyncException(QVariantMap exception)
{
    if (m_rethrowAsyncExceptions) {
        const auto* thrower = qobject_cast<const ThrowingObject*>(sender());
        if (thrower && thrower->lastException())
            thrower->lastException()->raise();
        throw exception;
    }
    if (exception.value(typeKey).toString() == missingPlatformInfoExceptionType) {
        SplashScreen::closeHostWindow(0);
        TaskDialogHelper::showUnexpectedException();
        return;
    }
    LOG_ERROR("Received non-fatal asynchronous exception:\n%1", exceptionMapToString(exception));
}
