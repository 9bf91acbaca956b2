#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// What every benchmark program does besides measuring: it answers --help with its options before doing any work,
// a run that could not measure ends with an exit code that says so (a goal missed is no failure: such a run still
// exits 0), and SIGTERM or SIGINT end the program together with everything it started.
namespace BenchProgram {

// The exit code of a run that measured nothing.
constexpr int cannotMeasureCode = 1;
// The exit code for options it cannot use.
constexpr int usageCode = 2;

// Prints why nothing could be measured and returns cannotMeasureCode, for `return BenchProgram::cannotMeasure(...)`.
int cannotMeasure(const QString& reason);

// Describes the program and its options, answers --help and ends on an unknown option or an argument (the steps
// added with atSignal run first), then makes SIGTERM and SIGINT end the program as endOnSignals() says. Call it
// first thing after the application object exists. The arguments are the application's unless given (for a
// program whose arguments something took apart before the application object was made).
void parse(QCommandLineParser& parser,
    const QString& description,
    const QList<QCommandLineOption>& options,
    const QStringList& arguments = QStringList());

// For a program that shows windows, called before its application object exists: without a display (no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM) --help is answered off screen, and anything else ends the program as one
// that cannot measure, saying to run it under xvfb-run.
void needDisplay(int argc, char** argv);

// The option's value as a whole number of at least minimum; any other value ends the program with usageCode.
int number(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum = 1);
// The option's value as whole numbers separated by commas, each of at least minimum; "none" is the empty list.
QList<qint64> numbers(const QCommandLineParser& parser, const QCommandLineOption& option, qint64 minimum = 1);

// From now on SIGTERM and SIGINT end every process below this one, each with its whole tree, then run the steps
// added with atSignal (the last added first) and exit with 128 plus the signal's number. The steps run on a
// thread of their own while the main thread may be anywhere: a step must be safe beside whatever that thread
// does at the time.
void endOnSignals();

// A step for the end on a signal: e.g. stopping a service that runs apart from this process, or removing a
// folder. The id it returns takes the step back (dropSignalStep) once the main thread has done it itself.
int atSignal(std::function<void()> step);
void dropSignalStep(int id);
// The step that removes a folder the benchmark fills (as its QTemporaryDir would at a normal end).
int removeOnSignal(const QString& folder);

// Ends the process and every process below it at once (SIGKILL), the whole tree held still first so that none
// of them starts another one that escapes.
void endTree(qint64 processId);

}
