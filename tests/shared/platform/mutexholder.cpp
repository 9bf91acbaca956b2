// The other process of tst_SystemMutex: holds one named mutex and does what it is told on standard input.
//
//     mutexholder <key> open|create|createandown
//
// prints "opened <error> <0|1 handle open>", then answers one line per command:
//     wait <milliseconds>   -> "waited <0|1> <error>"
//     release               -> "released <error>"
//     quit (or end of input) ends the program.
//
//     mutexholder --squat <folder>
//
// plays a user who wants to hold or fake the mutexes of a lock folder: takes a shared lock on the whole of every
// file there that it can open, prints "squatting <files locked>" and keeps them until the end of its input.

#include "shared/platform/SystemMutex.h"

#include <QByteArray>
#include <QMetaEnum>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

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

int squat(const char* folder)
{
    int locked = 0;
    if (DIR* directory = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(directory)) {
            const QByteArray path = QByteArray(folder) + '/' + entry->d_name;
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct flock whole = {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
                ++locked;
            // Kept open (and locked) until the program ends.
        }
        ::closedir(directory);
    }
    reply("squatting " + QByteArray::number(locked));
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") { }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--squat") == 0)
        return squat(argv[2]);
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
