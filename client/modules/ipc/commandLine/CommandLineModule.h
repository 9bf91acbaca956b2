#pragma once

#include "shared/commandLine/CommandLineParser.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "shared/promise/Promise.h"

#include <QSharedPointer>
#include <QUrlQuery>

class SplashHostLink;

// Keeps the process's command line, answers questions about its options and turns it, and the command
// lines that second instances hand over, into the requests of ICommandLineModule. A client URI comes from
// outside (web sites, shortcuts): every item it uses is checked before it reaches a game lookup or a signal,
// and its query, which can carry secrets, never reaches the log.
class CommandLineModule : public ICommandLineModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit CommandLineModule(QObject* parent = nullptr);

    void initialize() override;

    QStringList getArguments() override;
    void parseCommandLine() override;
    void handleParameters(const QVariantMap& parameters) override;

    Q_INVOKABLE bool hasParameter(const QString& paramName) override;
    bool hasParameter(CommandLineParameter::Parameter parameter) override;
    Q_INVOKABLE QVariant getParameter(const QString& paramName, const QVariant& defaultValue) override;
    Q_INVOKABLE QVariant getParameter(const QString& paramName) override;
    QVariant getParameter(CommandLineParameter::Parameter parameter, const QVariant& defaultValue) override;
    QVariant getParameter(CommandLineParameter::Parameter parameter) override;
    Q_INVOKABLE QVariant getParameters() override;
    Q_INVOKABLE CommandLineParameter::UriCommand::Command getUriCommand() override;
    CommandLineRpcService* getRpcService() override { return m_service; }
    QString helpText() const override;

    // The splash window's side of the "host" item; without one, no splash host is ever known. Not owned.
    void setSplashHostLink(SplashHostLink* link);

    // Whether the URI's query holds the item; the values of "game", "account" and "region" must be valid,
    // otherwise Exceptions::Parameter::Invalid.
    static bool hasParameter(const QUrlQuery& query, const QString& name);
    // The splash host window a text names with "host=<decimal digits>" after "?" or "&"; 0 when none.
    static quint64 hostWindowFromText(const QString& text);

public slots:
    void parseAndHandleCommandLine(const QStringList& parameters) override;

private:
    void handleParametersUnguarded(const QVariantMap& parameters);
    void handleClientUri(const QString& uri);
    void takeSplashHost(const QString& text);
    QSharedPointer<QtPromise::Promise> getGameFromParameters(
        const QUrlQuery& query, CommandLineParameter::UriCommand::Command command) const;
    QSharedPointer<QtPromise::Promise> lookUpGame(const QUrlQuery& query) const;
    void keepUntilSettled(const QSharedPointer<QtPromise::Promise>& promise) const;

    void handleStartCommand(const QUrlQuery& query, CommandLineParameter::UriCommand::Command command);
    void handleShowPageCommand(const QUrlQuery& query);
    void handleGameLoginCommand(const QUrlQuery& query);
    void handleInstallCommand(const QUrlQuery& query);
    // Looks the game of the query up and emits the request with it, or the failure.
    void requestWithGame(const QUrlQuery& query,
        CommandLineParameter::UriCommand::Command command,
        void (ICommandLineModule::*request)(IGame*));
    void handleViewCommand(const QUrlQuery& query);
    void handleQuitCommand();

    // Runs work under the error convention with an explicit result for the failure case.
    template <typename Result, typename Work> Result guardedOr(Result fallback, Work&& work);

    bool m_parsed = false;
    CommandLineParser m_parser;
    CommandLineRpcService* m_service;
    SplashHostLink* m_splashHostLink = nullptr;
};

template <typename Result, typename Work> Result CommandLineModule::guardedOr(Result fallback, Work&& work)
{
    bool done = false;
    const Result result = guarded([&] {
        Result value = work();
        done = true;
        return value;
    });
    return done ? result : fallback;
}
