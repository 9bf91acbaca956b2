#pragma once

#include "shared/commandLine/CommandLineParameter.h"
#include "shared/logging/ObjectLogContext.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QVariant>

// Reads a client command line with the vocabulary of CommandLineParameter: the options, and one positional
// client URI that must be a valid URL with a query part. Every failure is an Exceptions::CLI.
class CommandLineParser
{
    ZK_NAMED_LOG_CONTEXT("CommandLineParser")
public:
    CommandLineParser();

    // Parses a full argument list whose first element is the program path. Throws Exceptions::CLI::Parameter
    // when the list cannot be parsed and Exceptions::CLI::Parameter::Invalid::Uri for a URI that is no URL or
    // has no query. After a throw the parser counts as unprocessed; values of a list that did parse stay
    // readable with evenIfUnprocessed.
    void processCommandLine(const QStringList& arguments);

    QVariant getParameter(const QString& name, const QVariant& defaultValue, bool evenIfUnprocessed = false) const;
    QVariant getParameter(
        CommandLineParameter::Parameter parameter, const QVariant& defaultValue, bool evenIfUnprocessed = false) const;
    // These two use the option's own default (CommandLineParameter::defaultValue).
    QVariant getParameter(const QString& name, bool evenIfUnprocessed = false) const;
    QVariant getParameter(CommandLineParameter::Parameter parameter, bool evenIfUnprocessed = false) const;

    bool hasParameter(const QString& name) const;
    bool hasParameter(CommandLineParameter::Parameter parameter) const;

    // A QVariantMap of every option that is set or has a default, by name, and "uri" when a URI was given.
    QVariant getParameters() const;

    QString helpText() const;

    // The argument list as the parser reads it: Windows-style "/option" words that name a known option
    // become "--option"; everything else, absolute paths included, stays as it is.
    QStringList rewriteSlashOptions(const QStringList& arguments) const;

    // The arguments as they may be written to a log: a URI's query (it can carry secrets) is cut off.
    static QString argumentsForLog(const QStringList& arguments);

private:
    CommandLineParameter::Parameter checkedParameter(const QString& name) const;

    QCommandLineParser m_parser;
    QStringList m_optionNames;
    bool m_listParsed = false;
    bool m_processed = false;
};
