// A prerequisite installer of the development platform that needs administrator rights: it appends the user it
// ran as, real and effective ("uid=<real> euid=<effective>"), to the file that its one argument names (the
// installer's start parameters), and ends. The platform serves it, signed, for the second sample game when asked
// to (ZK_DEV_ADMIN_PREREQUISITE), so that a run shows whether the launcher service started it as root.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // It runs as root: a link at the record's place is not followed, and the record is only ever appended to.
    const int record = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (record < 0)
        return 1;
    char line[64];
    const int length
        = std::snprintf(line, sizeof line, "uid=%u euid=%u\n", unsigned(::getuid()), unsigned(::geteuid()));
    const bool written = length > 0 && ::write(record, line, size_t(length)) == length;
    return ::close(record) == 0 && written ? 0 : 1;
}
