#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// The test game (game.c) as a child process: it loads one build of the game client API library from the game
// folder and answers the commands written to it, one line each.
class GameProgram : public QObject
{
    Q_OBJECT
public:
    // The 32-bit game runs under the copy of qemu-i386 in the game folder, so that the client's server sees a
    // program of that folder behind the connection.
    static void prepareFolder(const QString& folder);

    // The game runs from the folder with _RUX_SESSION_ID set to the id (unset for a null id), under the wrapper
    // command when one is given, and with its runtime folder (where it finds the client) when one is given.
    GameProgram(const QString& folder,
        bool is32Bit,
        const QString& sessionId,
        const QStringList& wrapper = QStringList(),
        const QString& runtimeFolder = QString(),
        QObject* parent = nullptr);
    ~GameProgram() override;

    bool started() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

    void send(const QString& command);
    // Waits for the next answer line that starts with the word and takes it; an empty text when none comes.
    QString take(const QString& word, int timeout = 30000);
    // Sends the command and takes the answer that starts with its first word.
    QString ask(const QString& command, int timeout = 30000);
    // The error callback's lines received so far, taken out of the answers.
    QStringList takeErrors();
    // Closes the game's input and waits for it to end; whether it ended cleanly.
    bool finish();

private:
    void readAnswers();

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
};
