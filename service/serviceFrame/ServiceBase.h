#pragma once

#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace ServiceFrame {

// The frame of a service program: it runs the service's start and stop around the run loop of the program's
// application. Started without options the program detaches itself as a daemon and tells its starter when it
// runs; with "-e", "-exec" or ServiceManager::foregroundOption it stays in the foreground (under systemd, or
// for a look at its output). SIGTERM and SIGINT stop the service. Only root runs a service.
//
// A subclass implements start (the service is running when it returns, unless it called failStart or stopService) and
// stop;
// Service<Application> supplies the application.
class ServiceBase
{
public:
    // Exit codes of exec() besides the application's own.
    enum ExitCode {
        // The service could not start, or another instance runs.
        StartFailed = 1,
        // The program was not started by root (EACCES).
        NotRoot = 13,
        // An option the frame does not know.
        UsageError = 64,
    };

    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString& description) { m_description = description; }
    // The program's arguments after its name.
    QStringList arguments() const { return m_arguments; }

    // Runs the service until it is stopped (or handles the frame's options) and returns the exit code.
    int exec();

    // Stops the service: when called while it starts, the start counts as failed; afterwards the frame runs
    // stop and ends the application.
    void stopService();

protected:
    virtual void start() = 0;
    // Ends a start that cannot go on, for the reason: it reaches whoever started the program whatever the log's
    // threshold (standard error, which systemd's journal takes, or the launcher that waits for the daemon).
    void failStart(const QString& why);
    virtual void stop() { }
    // Makes the process's application object from the arguments.
    virtual void createApplication(int& argc, char** argv) = 0;
    // Runs the application's event loop; its result is the exit code.
    virtual int executeApplication() = 0;
    // Ends the application's event loop with the code.
    virtual void exitApplication(int code) = 0;

private:
    bool watchSignals();
    void onSignal();
    void runStop();
    QString usage() const;

    int m_argc;
    char** m_argv;
    QString m_name;
    QString m_description;
    QStringList m_arguments;
    bool m_starting = false;
    bool m_stopRequested = false;
    bool m_stopped = false;
    QString m_startFailure;
    QSocketNotifier* m_signalNotifier = nullptr;
};

}
