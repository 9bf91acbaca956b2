// What an ordinary user can hold on a program file of the user's own: a write lease, which makes every other
// open of the file wait until the holder lets go or the kernel breaks the lease (fs.lease-break-time).
//
//   leaseholder <file>
//
// Prints "leased" once the lease is taken (or "failed <errno>"), never lets go when asked to, and ends when its
// standard input ends.

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: leaseholder <file>\n");
        return 2;
    }
    // The kernel asks for the lease back with SIGIO, whose default would end the holder.
    std::signal(SIGIO, SIG_IGN);
    const int file = ::open(argv[1], O_RDWR);
    if (file < 0 || ::fcntl(file, F_SETLEASE, F_WRLCK) != 0)
        std::printf("failed %d\n", errno);
    else
        std::printf("leased\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
