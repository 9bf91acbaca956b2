#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <limits>

struct rusage;

// The user and system time in a resource usage, in seconds.
double processorSecondsOf(const struct rusage& usage);

// One timed round of a benchmark and the best of several.
struct BenchRun
{
    double seconds = std::numeric_limits<double>::infinity();
    // The processor time of the program and of the children it waited for; 0 when unknown.
    double processorSeconds = 0;
    QString error;

    // Keeps the faster of the two; once a round failed, the failure stays.
    void keepBest(const BenchRun& run);

    // Times a program from its start to its end, with the input on its standard input; a run that does not end
    // with exit code 0 is an error with what the program wrote to its error channel.
    static BenchRun ofProgram(const QString& program,
        const QStringList& arguments,
        const QByteArray& input = QByteArray(),
        const QString& workingDirectory = QString(),
        QByteArray* output = nullptr);
};
