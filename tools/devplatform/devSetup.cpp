// The client's setup program on the development platform (and in the update tests): it appends to
// "zk_dev_setup.record" in the folder it is to install the client into (its argument /DIR "<folder>") the user it
// ran as, real and effective ("uid=<real> euid=<effective>"), then the arguments it was started with, one per line,
// and ends. The publisher's real setup program installs the client there; this one shows what the client hands
// over and whether the launcher service started it as root. The record goes to that folder and not beside the
// program: what the service starts for an ordinary user is a copy of the program that goes when it ends.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char folderPrefix[] = "/DIR \"";

// The folder of an argument /DIR "<folder>"; empty for any other argument.
std::string folderOf(const char* argument)
{
    const std::string text(argument);
    const size_t prefix = std::strlen(folderPrefix);
    if (text.size() <= prefix + 1 || text.compare(0, prefix, folderPrefix) != 0 || text.back() != '"')
        return std::string();
    return text.substr(prefix, text.size() - prefix - 1);
}

}

int main(int argc, char** argv)
{
    std::string folder;
    for (int i = 1; i < argc && folder.empty(); ++i)
        folder = folderOf(argv[i]);
    if (folder.empty() || folder.front() != '/')
        return 2;
    std::string record = "uid=" + std::to_string(::getuid()) + " euid=" + std::to_string(::geteuid()) + '\n';
    for (int i = 1; i < argc; ++i)
        record += std::string(argv[i]) + '\n';
    // It runs as root: a link at the record's place is not followed, and the record is only ever appended to.
    const std::string path = folder + "/zk_dev_setup.record";
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0)
        return 1;
    const bool written = ::write(file, record.data(), record.size()) == ssize_t(record.size());
    return ::close(file) == 0 && written ? 0 : 1;
}
