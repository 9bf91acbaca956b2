// A program that builds process trees for the tests of process tracking. It works through its arguments, a
// plan of steps, from left to right:
//
//   exit N          ends with exit code N
//   signal N        ends by the signal N (its default action)
//   hold NAME       waits until somebody opened the FIFO NAME for writing and closed it again
//                   (tests/common/TreeProbe.h); "%i" in NAME stands for the number of a spawned copy
//   spawn N [ P ]   starts N copies of itself running the plan P, numbered 0 to N-1, and goes on
//   detach [ P ]    starts a copy that starts a new session and a copy of its own running P, then ends at once
//                   (a double fork: the grandchild loses its parent); goes on when that copy has ended
//   orphan UID [ P ]
//                   starts a copy that takes the user id UID (it must run as root), starts a copy of its own
//                   running P in the same session, and ends at once: the grandchild, of another user, loses its
//                   parent; goes on when that copy has ended
//   waitall         waits until every child it started itself has ended
//   lonethread NAME N
//                   leaves a second thread that holds NAME and then ends the process with exit code N, and ends
//                   its first thread at once: the process runs on without it
//
// Without an exit step it ends with exit code 0. A plan it cannot follow ends it with exit code 90.
// Plain C++ on the C library, so that only what the plan asks for runs.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int planError = 90;

using Plan = std::vector<std::string>;

std::string numbered(const std::string& text, int number)
{
    std::string result = text;
    for (size_t at = result.find("%i"); at != std::string::npos; at = result.find("%i", at))
        result.replace(at, 2, std::to_string(number));
    return result;
}

// The bracketed plan that starts at `at` (the "["); `at` moves past its "]".
Plan bracketed(const Plan& plan, size_t& at)
{
    if (at >= plan.size() || plan[at] != "[")
        std::exit(planError);
    Plan inner;
    int depth = 0;
    for (++at; at < plan.size(); ++at) {
        if (plan[at] == "]" && depth == 0) {
            ++at;
            return inner;
        }
        if (plan[at] == "[")
            ++depth;
        else if (plan[at] == "]")
            --depth;
        inner.push_back(plan[at]);
    }
    std::exit(planError);
}

[[noreturn]] void runCopy(const Plan& plan, int number)
{
    std::vector<std::string> arguments = { "treeprobe" };
    for (const std::string& step : plan)
        arguments.push_back(numbered(step, number));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(planError);
}

pid_t startCopy(const Plan& plan, int number)
{
    const pid_t child = ::fork();
    if (child == 0)
        runCopy(plan, number);
    return child;
}

void hold(const std::string& name)
{
    int descriptor;
    do {
        descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        std::exit(planError);
    char buffer[64];
    ssize_t count;
    do {
        count = ::read(descriptor, buffer, sizeof buffer);
    } while (count > 0 || (count < 0 && errno == EINTR));
    ::close(descriptor);
}

struct LoneThread
{
    std::string hold;
    int exitCode;
};

void* runLoneThread(void* data)
{
    const auto* lone = static_cast<const LoneThread*>(data);
    hold(lone->hold);
    std::exit(lone->exitCode);
}

void waitForAll()
{
    while (::wait(nullptr) > 0 || errno == EINTR) { }
}

}

int main(int argc, char** argv)
{
    const Plan plan(argv + 1, argv + argc);
    for (size_t at = 0; at < plan.size();) {
        const std::string step = plan[at++];
        const std::string operand = at < plan.size() ? plan[at] : std::string();
        if (step == "exit") {
            return std::atoi(operand.c_str());
        } else if (step == "signal") {
            const int signalNumber = std::atoi(operand.c_str());
            ::signal(signalNumber, SIG_DFL);
            ::raise(signalNumber);
            return planError;
        } else if (step == "hold") {
            ++at;
            hold(operand);
        } else if (step == "spawn") {
            const int count = std::atoi(operand.c_str());
            ++at;
            const Plan inner = bracketed(plan, at);
            for (int number = 0; number < count; ++number) {
                if (startCopy(inner, number) < 0)
                    return planError;
            }
        } else if (step == "detach") {
            const Plan inner = bracketed(plan, at);
            const pid_t middle = ::fork();
            if (middle == 0) {
                ::setsid();
                ::_exit(startCopy(inner, 0) < 0 ? planError : 0);
            }
            int status = 0;
            while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
        } else if (step == "orphan") {
            const uid_t user = uid_t(std::atol(operand.c_str()));
            ++at;
            const Plan inner = bracketed(plan, at);
            const pid_t middle = ::fork();
            if (middle == 0) {
                if (::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(planError);
                ::_exit(startCopy(inner, 0) < 0 ? planError : 0);
            }
            int status = 0;
            while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
        } else if (step == "lonethread") {
            static LoneThread lone;
            lone.hold = operand;
            lone.exitCode = at + 1 < plan.size() ? std::atoi(plan[at + 1].c_str()) : planError;
            at += 2;
            pthread_t thread;
            if (::pthread_create(&thread, nullptr, &runLoneThread, &lone) != 0)
                return planError;
            ::pthread_exit(nullptr);
        } else if (step == "waitall") {
            waitForAll();
        } else {
            return planError;
        }
    }
    return 0;
}
