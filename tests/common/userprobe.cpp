// A program that tests start as another user: it writes what it was started with (ids, groups, session,
// folder, umask, signal state, open descriptors, arguments and environment) to the file named by ZK_PROBE_OUTPUT
// or by an argument "--report=<file>" (started with an environment that cannot carry it and no such argument:
// "probe-report" in its working folder) and ends. Each record is
// "key=value" ended by a NUL (values may hold anything but a NUL); see UserProbe.h. Plain C++ on the C library: it must
// run the same whatever environment it was given.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string output;

void record(const std::string& key, const std::string& value)
{
    output += key;
    output += '=';
    output += value;
    output += '\0';
}

std::string joined(const std::vector<long>& values)
{
    std::string text;
    for (const long value : values) {
        if (!text.empty())
            text += ',';
        text += std::to_string(value);
    }
    return text;
}

void recordDescriptors()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    const int own = ::dirfd(folder);
    std::vector<long> descriptors;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const long descriptor = std::strtol(entry->d_name, nullptr, 10);
        if (descriptor != own)
            descriptors.push_back(descriptor);
    }
    ::closedir(folder);
    std::sort(descriptors.begin(), descriptors.end());
    for (const long descriptor : descriptors) {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        record("fd", std::to_string(descriptor) + ":" + (length > 0 ? std::string(target, size_t(length)) : ""));
    }
}

void recordSignals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::vector<long> blockedSignals;
    std::vector<long> ignoredSignals;
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&blocked, number) == 1)
            blockedSignals.push_back(number);
        struct sigaction action = {};
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignoredSignals.push_back(number);
    }
    record("blocked", joined(blockedSignals));
    record("ignored", joined(ignoredSignals));
}

}

int main(int argc, char** argv)
{
    const char* target = std::getenv("ZK_PROBE_OUTPUT");
    // An argument names the report where no variable reaches the probe (a start with administrator rights).
    const std::string reportOption = "--report=";
    for (int index = 1; index < argc; ++index) {
        if (std::string(argv[index]).rfind(reportOption, 0) == 0)
            target = argv[index] + reportOption.size();
    }
    if (!target)
        target = "probe-report";

    // Before anything else opens a descriptor.
    recordDescriptors();

    uid_t realUser, effectiveUser, savedUser;
    gid_t realGroup, effectiveGroup, savedGroup;
    ::getresuid(&realUser, &effectiveUser, &savedUser);
    ::getresgid(&realGroup, &effectiveGroup, &savedGroup);
    record("uid", joined({ long(realUser), long(effectiveUser), long(savedUser) }));
    record("gid", joined({ long(realGroup), long(effectiveGroup), long(savedGroup) }));

    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    const int groupCount = ::getgroups(int(groups.size()), groups.data());
    std::vector<long> groupIds(groups.begin(), groups.begin() + std::max(groupCount, 0));
    std::sort(groupIds.begin(), groupIds.end());
    record("groups", joined(groupIds));

    record("sessionLeader", ::getsid(0) == ::getpid() ? "yes" : "no");
    record("groupLeader", ::getpgrp() == ::getpid() ? "yes" : "no");

    const mode_t mask = ::umask(0);
    ::umask(mask);
    char maskText[8];
    std::snprintf(maskText, sizeof maskText, "%03o", unsigned(mask));
    record("umask", maskText);

    std::vector<char> folder(PATH_MAX * 4);
    record("cwd", ::getcwd(folder.data(), folder.size()) ? folder.data() : "");

    recordSignals();

    for (int index = 0; index < argc; ++index)
        record("arg", argv[index]);
    for (char** entry = environ; *entry; ++entry)
        record("env", *entry);

    FILE* file = std::fopen(target, "wb");
    if (!file)
        return 4;
    const bool written = std::fwrite(output.data(), 1, output.size(), file) == output.size();
    return std::fclose(file) == 0 && written ? 0 : 5;
}
