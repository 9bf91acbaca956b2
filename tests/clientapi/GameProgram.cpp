/*
 * Runs the test game as a child process and sorts its output into answer lines. The constructor
 * expects the files that prepareFolder copies into the folder. Commands go out as lines of text;
 * what comes back is gathered in m_lines, from which take, ask and takeErrors remove what they
 * match. An answer is therefore handed out once, and lines nobody asked for wait for a later call.
 */
#include "tests/clientapi/GameProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

namespace {

const char* const sessionIdVariable = "_RUX_SESSION_ID";

QString inFolder(const QString& folder, const char* path)
{
    return QDir(folder).filePath(QFileInfo(QString::fromLocal8Bit(path)).fileName());
}

}

void GameProgram::prepareFolder(const QString& folder)
{
    for (const char* path :
        { ZK_CLIENTAPI_LIBRARY32, ZK_CLIENTAPI_LIBRARY64, ZK_CLIENTAPI_GAME32, ZK_CLIENTAPI_GAME64, ZK_QEMU_I386 }) {
        const QString target = inFolder(folder, path);
        // QFile::copy does not overwrite, so a copy from an earlier run has to go first.
        QFile::remove(target);
        QVERIFY2(QFile::copy(QString::fromLocal8Bit(path), target), path);
    }
}

GameProgram::GameProgram(const QString& folder,
    bool is32Bit,
    const QString& sessionId,
    const QStringList& wrapper,
    const QString& runtimeFolder,
    QObject* parent)
    : QObject(parent)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A null id differs from an empty one: the empty id still sets the variable, to an empty
    // value.
    if (sessionId.isNull())
        environment.remove(sessionIdVariable);
    else
        environment.insert(sessionIdVariable, sessionId);
    if (!runtimeFolder.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &GameProgram::readAnswers);

    const QString library = inFolder(folder, is32Bit ? ZK_CLIENTAPI_LIBRARY32 : ZK_CLIENTAPI_LIBRARY64);
    const QString game = inFolder(folder, is32Bit ? ZK_CLIENTAPI_GAME32 : ZK_CLIENTAPI_GAME64);
    QStringList command = wrapper;
    if (is32Bit)
        command << inFolder(folder, ZK_QEMU_I386) << QStringLiteral("-L") << QStringLiteral("/");
    command << game << library;
    // Both parameters are references, so start sees the list without its first entry. For a 32-bit
    // game without a wrapper the emulator is the program and "-L / game library" its arguments.
    m_process.start(command.takeFirst(), command);
    m_process.waitForStarted();
}

GameProgram::~GameProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void GameProgram::send(const QString& command)
{
    m_process.write(command.toUtf8() + '\n');
}

QString GameProgram::take(const QString& word, int timeout)
{
    const auto find = [this, &word] {
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines.at(i).section(QLatin1Char(' '), 0, 0) == word)
                return i;
        }
        return -1;
    };
    if (!QTest::qWaitFor([&] { return find() >= 0 || m_process.state() == QProcess::NotRunning; }, timeout))
        return QString();
    // The game may have ended with output still unread, so the rest is collected and searched
    // again before giving up.
    readAnswers();
    const int index = find();
    return index >= 0 ? m_lines.takeAt(index) : QString();
}

QString GameProgram::ask(const QString& command, int timeout)
{
    send(command);
    // Queries answer under the name of what they asked for; an initialisation on a thread as "init".
    const QStringList words = command.split(QLatin1Char(' '));
    // "probe branch 4" waits for a line starting with "branch". A name the game does not know is
    // answered with "unknown", which is not matched here, so the wait runs to its timeout.
    QString word = words.first();
    if ((word == QLatin1String("query") || word == QLatin1String("probe")) && words.size() > 1)
        word = words.at(1);
    else if (word == QLatin1String("init-async"))
        word = QStringLiteral("init");
    return take(word, timeout);
}

QStringList GameProgram::takeErrors()
{
    readAnswers();
    QStringList errors;
    // Going backwards keeps the indexes still to visit valid after a removal; prepending restores
    // the order of arrival.
    for (int i = m_lines.size() - 1; i >= 0; --i) {
        if (m_lines.at(i).startsWith(QLatin1String("error ")))
            errors.prepend(m_lines.takeAt(i));
    }
    return errors;
}

bool GameProgram::finish()
{
    m_process.closeWriteChannel();
    return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() == 0;
}

void GameProgram::readAnswers()
{
    // Output can arrive cut anywhere: after "init 1\nbra" one line is stored and "bra" waits for
    // the rest.
    m_partial += m_process.readAllStandardOutput();
    int end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

#include "moc_GameProgram.cpp"
