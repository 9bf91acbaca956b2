// What an ordinary user can do to the files of the machine's registry that the user can open: takes a read lock
// on the whole of each (every byte SQLite ever locks in them), as long as it runs.
//
//   lockholder <folder>
//
// Walks the folder (and the folders in it the user may enter), prints "locked <number of files>" once every lock
// is taken, and holds them until its standard input ends.

#include <cstdio>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int lockEverything(const std::string& folder)
{
    DIR* const entries = ::opendir(folder.c_str());
    if (!entries)
        return 0;
    int locked = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + '/' + name;
        struct stat status
        {
        };
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            locked += lockEverything(path);
            continue;
        }
        if (!S_ISREG(status.st_mode))
            continue;
        // Left open on purpose: a POSIX lock lasts while the process keeps a descriptor of the file.
        const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        struct flock lock
        {
        };
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (file >= 0 && ::fcntl(file, F_SETLK, &lock) == 0)
            ++locked;
    }
    ::closedir(entries);
    return locked;
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lockholder <folder>\n");
        return 2;
    }
    std::printf("locked %d\n", lockEverything(argv[1]));
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
