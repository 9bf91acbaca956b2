// The other process of tst_SystemMutex: holds one named mutex and does what it is told on standard input.
//
//     mutexholder <key> open|create|createandown
//
// prints "opened <error> <0|1 handle open>", then answers one line per command:
//     wait <milliseconds>   -> "waited <0|1> <error>"
//     release               -> "released <error>"
//     quit (or end of input) ends the program.

#include "shared/platform/SystemMutex.h"

#include <QByteArray>
#include <QMetaEnum>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* errorName(SystemMutex::SystemMutexError error)
{
    return QMetaEnum::fromType<SystemMutex::SystemMutexError>().valueToKey(error);
}

void reply(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    SystemMutex::AccessMode mode = SystemMutex::Open;
    if (std::strcmp(argv[2], "create") == 0)
        mode = SystemMutex::Create;
    else if (std::strcmp(argv[2], "createandown") == 0)
        mode = SystemMutex::CreateAndOwn;

    SystemMutex mutex(QString::fromUtf8(argv[1]), mode);
    reply(QByteArray("opened ") + errorName(mutex.error()) + ' ' + QByteArray::number(int(mutex.isOpen())));

    std::string line;
    while (std::getline(std::cin, line)) {
        const QByteArray command = QByteArray::fromStdString(line).trimmed();
        if (command.startsWith("wait ")) {
            const bool acquired = mutex.wait(command.mid(5).toInt());
            reply(QByteArray("waited ") + QByteArray::number(int(acquired)) + ' ' + errorName(mutex.error()));
        } else if (command == "release") {
            mutex.release();
            reply(QByteArray("released ") + errorName(mutex.error()));
        } else if (command == "quit") {
            break;
        }
    }
    return 0;
}
