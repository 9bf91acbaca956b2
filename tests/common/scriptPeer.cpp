// A peer of the launcher service that a test drives line by line, to act as a user's client (or as a user that
// abuses the service) from a process of that user. It reads commands from standard input and prints what
// happens on standard output, one line each:
//
//   scriptPeer <socket path>
//
//   send <text>   writes the text on its main connection (made at the first send); every text that arrives on
//                 it is printed as "text <text>", and its end as "closed"
//   hold N        opens N more connections, each asking the server whether it was admitted (as the client's
//                 connect does); once each was answered or closed, prints "held <answered> refused <closed>";
//                 the answered ones stay open
//   burst N <text> opens N more connections, one after the other: each, once the server admitted it, gets the
//                 text and is closed as soon as it is written; once the last one is closed, prints "burst N"
//   quit          ends the program
//
// Prints "ready" once it reads commands. Ends with exit code 0 on "quit" or the end of its input.

#include "shared/jsonrpc/JsonRpcStreamReader.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const QByteArray admissionProbe = R"({"jsonrpc":"2.0","id":"admitted","method":"rpc.admitted"})";
// A hold waits no longer for the server's verdicts.
constexpr int holdTimeoutMs = 120000;

void print(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ScriptPeer : public QObject
{
public:
    explicit ScriptPeer(const QString& server)
        : m_server(server)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &ScriptPeer::readCommands);
        print("ready");
    }

private:
    void readCommands()
    {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        m_pendingInput.append(buffer, int(count));
        for (int end = m_pendingInput.indexOf('\n'); end >= 0; end = m_pendingInput.indexOf('\n')) {
            const QByteArray line = m_pendingInput.left(end).trimmed();
            m_pendingInput.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QByteArray& line)
    {
        const int space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
        if (command == "send")
            send(argument);
        else if (command == "hold")
            hold(argument.toInt());
        else if (command == "burst")
            burst(argument);
        else if (command == "quit")
            QCoreApplication::exit(0);
    }

    void send(const QByteArray& text)
    {
        if (!m_main) {
            m_main = std::make_unique<QLocalSocket>();
            connect(m_main.get(), &QLocalSocket::readyRead, this, [this] {
                for (const QByteArray& received : m_mainReader.feed(m_main->readAll()))
                    print("text " + received);
            });
            connect(m_main.get(), &QLocalSocket::disconnected, this, [] { print("closed"); });
            m_main->connectToServer(m_server);
        }
        m_main->write(text);
        m_main->flush();
    }

    void hold(int count)
    {
        auto decided = std::make_shared<int>(0);
        auto answered = std::make_shared<int>(0);
        const auto report = [count, decided, answered] {
            if (++*decided == count)
                print("held " + QByteArray::number(*answered) + " refused " + QByteArray::number(count - *answered));
        };
        for (int index = 0; index < count; ++index) {
            auto* socket = new QLocalSocket(this);
            auto* reader = new JsonRpcStreamReader;
            auto done = std::make_shared<bool>(false);
            connect(socket, &QLocalSocket::destroyed, [reader] { delete reader; });
            connect(socket, &QLocalSocket::connected, socket, [socket] {
                socket->write(admissionProbe);
                socket->flush();
            });
            connect(socket, &QLocalSocket::readyRead, socket, [socket, reader, done, answered, report] {
                if (!reader->feed(socket->readAll()).isEmpty() && !*done) {
                    *done = true;
                    ++*answered;
                    report();
                }
            });
            const auto refused = [socket, done, report] {
                if (*done)
                    return;
                *done = true;
                report();
                socket->deleteLater();
            };
            connect(socket, &QLocalSocket::disconnected, socket, refused);
            connect(socket, &QLocalSocket::errorOccurred, socket, refused);
            QTimer::singleShot(holdTimeoutMs, socket, refused);
            socket->connectToServer(m_server);
        }
    }

    void burst(const QByteArray& argument)
    {
        const int space = argument.indexOf(' ');
        const int count = argument.left(space).toInt();
        burstOnce(count, count, argument.mid(space + 1));
    }

    // Opens one connection of the burst, and the next once it is closed.
    void burstOnce(int count, int left, const QByteArray& text)
    {
        if (left <= 0) {
            print("burst " + QByteArray::number(count));
            return;
        }
        auto* socket = new QLocalSocket(this);
        auto admitted = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::connected, socket, [socket] {
            socket->write(admissionProbe);
            socket->flush();
        });
        connect(socket, &QLocalSocket::readyRead, socket, [socket, admitted, text] {
            socket->readAll();
            if (*admitted)
                return;
            *admitted = true;
            socket->write(text);
            // Closes once all of it is written.
            socket->disconnectFromServer();
        });
        auto next = std::make_shared<bool>(false);
        const auto closed = [this, socket, next, count, left, text] {
            if (*next)
                return;
            *next = true;
            socket->deleteLater();
            burstOnce(count, left - 1, text);
        };
        connect(socket, &QLocalSocket::disconnected, socket, closed);
        connect(socket, &QLocalSocket::errorOccurred, socket, closed);
        QTimer::singleShot(holdTimeoutMs, socket, closed);
        socket->connectToServer(m_server);
    }

    const QString m_server;
    QSocketNotifier m_input;
    QByteArray m_pendingInput;
    std::unique_ptr<QLocalSocket> m_main;
    JsonRpcStreamReader m_mainReader;
};

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scriptPeer <socket path>\n");
        return 64;
    }
    ScriptPeer peer(QString::fromLocal8Bit(argv[1]));
    return application.exec();
}
