#pragma once

#include <csignal>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

// Making a child of this process, which runs threads, that then drops rights or executes a program.
namespace ForkedChild {

// Forks with every signal blocked around the fork, so that no handler of this process ever runs in the child. The
// child runs `body` with every signal still blocked; body never returns (it executes a program or ends with _exit)
// and makes async-signal-safe calls only: another thread may have held any lock at the moment of the fork, and the
// child's copy of it stays held. The parent gets the child's id, or -1 with errno set; its signal mask is as before.
template <typename Body> pid_t start(Body&& body)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        // A copy of this process must never go on past its body.
        ::_exit(EXIT_FAILURE);
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return child;
}

}
