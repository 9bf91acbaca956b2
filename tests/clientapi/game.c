/*
 * A small game for the tests: loads the game client API library given as its first argument and runs the
 * commands it reads, one per line, from its standard input. Every answer is one line on standard output:
 *   callback                 sets the global error callback, which prints "error <level> <message>"
 *   init | init-async        "init <0|1>"; init-async runs it on a thread of its own
 *   running                  "running <0|1>"
 *   query <name>             "<name> <returned size> <text>"
 *   probe <name> <size>      the same with a buffer of that size ("-" for none)
 *   threads <count>          queries the account name on that many threads at once: "threads <ok|failed>"
 *   shutdown                 "shutdown"
 *   version                  "version <version> <build> <full version> <major> <minor> <patch> <record size>"
 * The game ends at the end of its input.
 */

#include "clientapi/ZerkanClientApi.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The addresses found by dlsym are cast to these types. They must match the library's
   declarations, since the compiler cannot check such a cast. */
typedef bool (*BoolFunction)(void);
typedef size_t (*TextFunction)(char*, size_t);
typedef void (*VoidFunction)(void);
typedef ZKC_Version (*VersionFunction)(void);
typedef ZKC_ErrorHandler* (*HandlerFunction)(void);
typedef void (*SetCallbackFunction)(ZKC_ErrorMessageCallback, void*);

/* Set once in main before any thread starts and only read afterwards, so the threads use it
   without a lock. */
static void* library;
static pthread_mutex_t outputMutex = PTHREAD_MUTEX_INITIALIZER;

/* Never returns NULL: a missing export ends the game with code 2, so callers can call the result
   directly. */
static void* symbol(const char* name)
{
    void* found = dlsym(library, name);
    if (!found) {
        fprintf(stderr, "missing export %s\n", name);
        exit(2);
    }
    return found;
}

static void answer(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Text and line end are written under one lock, so answers from different threads do not mix
   within a line. The flush is needed because output to a pipe is buffered, and the test waits for
   the line before it goes on. */
static void answer(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pthread_mutex_lock(&outputMutex);
    vprintf(format, arguments);
    putchar('\n');
    fflush(stdout);
    pthread_mutex_unlock(&outputMutex);
    va_end(arguments);
}

static void printError(const ZKC_ErrorMessage* message, void* userData)
{
    (void)userData;
    answer("error %d %s", (int)message->level, message->message);
}

/* Exports are looked up only when their name is asked for, so a missing one does not disturb the
   other commands. An unknown name gives NULL, which the caller has to check. */
static TextFunction textFunction(const char* name)
{
    static const struct
    {
        const char* name;
        const char* symbol;
    } table[] = {
        { "authorizationCode", "zkc_queryAuthorizationCode" },
        { "clientLocale", "zkc_queryClientLocale" },
        { "branch", "zkc_queryCurrentBranch" },
        { "accountId", "zkc_queryGameAccountId" },
        { "accountName", "zkc_queryGameAccountName" },
        { "numericId", "zkc_queryGameAccountNumericId" },
        { "displayLocale", "zkc_queryGameDisplayLocale" },
        { "gameLocale", "zkc_queryGameLocale" },
        { "region", "zkc_queryGameRegion" },
        { "sessionId", "zkc_sessionId" },
    };
    for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
        if (strcmp(table[i].name, name) == 0)
            return (TextFunction)symbol(table[i].symbol);
    }
    return NULL;
}

/* Serves both as a thread's body and as a plain call, so "init" and "init-async" give the same
   answer line. */
static void* initOnThread(void* unused)
{
    (void)unused;
    answer("init %d", ((BoolFunction)symbol("zkc_init"))() ? 1 : 0);
    return NULL;
}

static void* queryAccountName(void* result)
{
    /* Starts empty, so a query that writes nothing leaves an empty result, which runThreads counts
       as a failure. */
    char text[256] = "";
    ((TextFunction)symbol("zkc_queryGameAccountName"))(text, sizeof(text));
    strcpy((char*)result, text);
    return NULL;
}

/* Each thread writes only its own row of results, and a row is read only after its thread was
   joined, so no lock is needed. The count is limited by the arrays; text that is no number arrives
   as 0 and fails. */
static void runThreads(int count)
{
    pthread_t threads[64];
    static char results[64][256];
    if (count < 1 || count > 64) {
        answer("threads failed");
        return;
    }
    for (int i = 0; i < count; ++i)
        pthread_create(&threads[i], NULL, queryAccountName, results[i]);
    int same = 1;
    for (int i = 0; i < count; ++i) {
        pthread_join(threads[i], NULL);
        /* Equal results are not enough, as all of them could be empty. "A", "A", "" fails, and so
           does a single empty result. */
        same = same && results[i][0] != '\0' && strcmp(results[i], results[0]) == 0;
    }
    answer("threads %s", same ? "ok" : "failed");
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: game <library>\n");
        return 2;
    }
    /* RTLD_NOW makes an unresolved reference fail here rather than at the first call that needs
       it. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }

    pthread_t asyncInit;
    int asyncStarted = 0;
    char line[512];
    while (fgets(line, sizeof(line), stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        /* Words that are not there come back as NULL, so commands with an argument test for it,
           and a blank line is skipped. */
        char* command = strtok(line, " ");
        char* first = strtok(NULL, " ");
        char* second = strtok(NULL, " ");
        if (!command)
            continue;
        if (strcmp(command, "callback") == 0) {
            ((HandlerFunction)symbol("zkci_getErrorHandler"))();
            ((SetCallbackFunction)symbol("zkci_setGlobalErrorMessageCallback"))(printError, NULL);
            answer("callback");
        } else if (strcmp(command, "init") == 0) {
            initOnThread(NULL);
        } else if (strcmp(command, "init-async") == 0) {
            /* The loop goes on reading meanwhile, so further commands can run while the
               initialisation is still under way. */
            asyncStarted = pthread_create(&asyncInit, NULL, initOnThread, NULL) == 0;
        } else if (strcmp(command, "running") == 0) {
            answer("running %d", ((BoolFunction)symbol("zkc_isClientRunning"))() ? 1 : 0);
        } else if ((strcmp(command, "query") == 0 || strcmp(command, "probe") == 0) && first) {
            TextFunction function = textFunction(first);
            if (!function) {
                answer("unknown %s", first);
                continue;
            }
            /* Static because 2 MiB is a lot for a stack. */
            static char text[2 * 1024 * 1024];
            size_t size = sizeof(text);
            char* buffer = text;
            /* "probe branch 4" passes the buffer with size 4; "probe branch -" or no size at all
               passes NULL and 0. The size is parsed only when the word exists. */
            if (command[0] == 'p') {
                buffer = second && strcmp(second, "-") != 0 ? text : NULL;
                size = buffer ? (size_t)strtoul(second, NULL, 10) : 0;
            }
            /* A marker: if the answer still shows it, the library wrote nothing to the buffer.
               With a NULL buffer it is always what gets printed. */
            strcpy(text, "untouched");
            const size_t returned = function(buffer, size);
            answer("%s %lu %s", first, (unsigned long)returned, text);
        } else if (strcmp(command, "threads") == 0 && first) {
            runThreads(atoi(first));
        } else if (strcmp(command, "shutdown") == 0) {
            ((VoidFunction)symbol("zkc_shutdown"))();
            answer("shutdown");
        } else if (strcmp(command, "version") == 0) {
            const ZKC_Version version = ((VersionFunction)symbol("zkc_version"))();
            /* The last number is the record's size as compiled into this game, not a value
               reported by the library. */
            answer("version %s %s %s %d %d %d %u",
                version.version,
                version.build,
                version.fullVersion,
                (int)version.major,
                (int)version.minor,
                (int)version.patch,
                (unsigned)sizeof(ZKC_Version));
        } else {
            answer("unknown %s", command);
        }
    }
    /* Returning from main would end the process with the thread still running, and its "init"
       answer could be lost. */
    if (asyncStarted)
        pthread_join(asyncInit, NULL);
    return 0;
}
