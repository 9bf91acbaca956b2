#include "shared/platform/CrashHandler.h"

#include "shared/platform/CrashDump.h"
#include "shared/platform/SystemError.h"

#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace CrashHandler {

const char* const partialSuffix = ".part";

}

namespace {

constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int maxFrames = 128;
constexpr std::size_t maxNameLength = 128;
constexpr std::size_t maxFieldsLength = 4096;
// Room for the unwinder and the dump writer, also when the thread's own stack is used up.
constexpr std::size_t alternateStackSize = 256 * 1024;

// Everything the handler needs, prepared by install(): a crashing process must not allocate.
struct Target
{
    int folder = -1;
    char name[maxNameLength] = {};
    char partialName[maxNameLength + 8] = {};
    char fields[maxFieldsLength] = {};
    std::size_t fieldsLength = 0;
};

Target target;
// Cleared while install() changes the target, so that a crash meanwhile writes nothing half-prepared.
std::atomic<bool> armed { false };
// The thread that writes the dump; a second thread that crashes meanwhile waits for the end of the process.
std::atomic<long> crashingThread { 0 };

// A thread's own alternate signal stack, with a guard page below it: a handler that ran out of it faults
// instead of writing into whatever lies next. It goes with its thread; the kernel must stop using it first.
class ThreadStack
{
public:
    ThreadStack() = default;
    ThreadStack(const ThreadStack&) = delete;
    ThreadStack& operator=(const ThreadStack&) = delete;

    ~ThreadStack()
    {
        if (!m_memory)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, m_size);
    }

    bool install(QString* error)
    {
        if (m_memory)
            return true;
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t size = page + alternateStackSize;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            *error = QStringLiteral("Cannot map an alternate signal stack: %1").arg(SystemError::text(errno));
            return false;
        }
        stack_t stack {};
        stack.ss_sp = static_cast<char*>(memory) + page;
        stack.ss_size = alternateStackSize;
        if (::mprotect(memory, page, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
            *error = QStringLiteral("Cannot set the alternate signal stack: %1").arg(SystemError::text(errno));
            ::munmap(memory, size);
            return false;
        }
        m_memory = memory;
        m_size = size;
        return true;
    }

private:
    void* m_memory = nullptr;
    std::size_t m_size = 0;
};

thread_local ThreadStack threadStack;
// Only the first crash writes, so one static buffer is enough and keeps the alternate stack free.
char copyBuffer[4096];

std::size_t textLength(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Writes to a file descriptor with nothing but write(2), formatting numbers itself.
class Writer
{
public:
    explicit Writer(int descriptor)
        : m_descriptor(descriptor)
    {
    }

    bool failed() const { return m_failed; }

    void text(const char* data, std::size_t length)
    {
        while (length > 0 && !m_failed) {
            const ssize_t written = ::write(m_descriptor, data, length);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                m_failed = true;
                return;
            }
            data += written;
            length -= std::size_t(written);
        }
    }

    void text(const char* data) { text(data, textLength(data)); }

    void decimal(long long value)
    {
        char digits[24];
        int position = sizeof(digits);
        const bool negative = value < 0;
        // Counting in unsigned arithmetic keeps the most negative value representable.
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[--position] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            digits[--position] = '-';
        text(digits + position, sizeof(digits) - std::size_t(position));
    }

    void hexadecimal(std::uintptr_t value)
    {
        static const char hexDigits[] = "0123456789abcdef";
        char digits[2 + sizeof(value) * 2];
        int position = sizeof(digits);
        do {
            digits[--position] = hexDigits[value & 0xf];
            value >>= 4;
        } while (value != 0);
        digits[--position] = 'x';
        digits[--position] = '0';
        text(digits + position, sizeof(digits) - std::size_t(position));
    }

    void decimalField(const char* key, long long value)
    {
        text(key);
        text(" ");
        decimal(value);
        text("\n");
    }

    void addressField(const char* key, std::uintptr_t value)
    {
        text(key);
        text(" ");
        hexadecimal(value);
        text("\n");
    }

private:
    int m_descriptor;
    bool m_failed = false;
};

void registers(void* context, std::uintptr_t* instructionPointer, std::uintptr_t* stackPointer)
{
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    *instructionPointer = std::uintptr_t(machine->uc_mcontext.gregs[REG_RIP]);
    *stackPointer = std::uintptr_t(machine->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    *instructionPointer = std::uintptr_t(machine->uc_mcontext.gregs[REG_EIP]);
    *stackPointer = std::uintptr_t(machine->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    *instructionPointer = std::uintptr_t(machine->uc_mcontext.pc);
    *stackPointer = std::uintptr_t(machine->uc_mcontext.sp);
#else
    (void)machine;
    *instructionPointer = 0;
    *stackPointer = 0;
#endif
}

void writeFrames(Writer& out, std::uintptr_t instructionPointer)
{
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    // The unwinder passes through the signal frame and reports the interrupted instruction exactly: the frames
    // before it are this handler's own.
    int first = 0;
    while (first < count && std::uintptr_t(frames[first]) != instructionPointer)
        ++first;
    if (first == count) {
        out.addressField(CrashDump::frameKey, instructionPointer);
        first = 0;
    }
    for (int i = first; i < count; ++i)
        out.addressField(CrashDump::frameKey, std::uintptr_t(frames[i]));
}

void copyMaps(Writer& out)
{
    out.text(CrashDump::mapsKey);
    out.text("\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    for (;;) {
        const ssize_t length = ::read(maps, copyBuffer, sizeof(copyBuffer));
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        out.text(copyBuffer, std::size_t(length));
    }
    ::close(maps);
}

void writeDump(int signalNumber, const siginfo_t* info, void* context)
{
    const int descriptor
        = ::openat(target.folder, target.partialName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    std::uintptr_t instructionPointer = 0;
    std::uintptr_t stackPointer = 0;
    registers(context, &instructionPointer, &stackPointer);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);

    Writer out(descriptor);
    out.text(CrashDump::magic);
    out.text("\n");
    out.text(target.fields, target.fieldsLength);
    out.decimalField(CrashDump::crashTimeKey, now.tv_sec);
    out.decimalField(CrashDump::signalKey, signalNumber);
    out.decimalField(CrashDump::codeKey, info->si_code);
    out.addressField(CrashDump::faultAddressKey, std::uintptr_t(info->si_addr));
    out.addressField(CrashDump::instructionPointerKey, instructionPointer);
    out.addressField(CrashDump::stackPointerKey, stackPointer);
    writeFrames(out, instructionPointer);
    copyMaps(out);
    const bool complete = !out.failed() && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (complete)
        ::renameat(target.folder, target.partialName, target.folder, target.name);
    else
        ::unlinkat(target.folder, target.partialName, 0);
}

void restoreDefaultAction(int signalNumber)
{
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
}

void handleCrash(int signalNumber, siginfo_t* info, void* context)
{
    const long self = ::syscall(SYS_gettid);
    long writer = 0;
    if (crashingThread.compare_exchange_strong(writer, self)) {
        if (armed.load())
            writeDump(signalNumber, info, context);
    } else if (writer != self) {
        for (;;)
            ::pause();
    }
    // The signal is blocked until this handler returns; then it arrives again with its default action and ends
    // the process (a fault would also recur by itself, a signal sent by kill or abort would not).
    restoreDefaultAction(signalNumber);
    ::raise(signalNumber);
}

bool copyText(char* destination, std::size_t capacity, const QByteArray& text)
{
    if (std::size_t(text.size()) >= capacity)
        return false;
    std::memcpy(destination, text.constData(), std::size_t(text.size()));
    destination[text.size()] = '\0';
    return true;
}

}

namespace CrashHandler {

bool install(int folderDescriptor, const QByteArray& dumpName, const QByteArray& fields, QString* error)
{
    const QByteArray partialName = dumpName + partialSuffix;
    if (dumpName.isEmpty() || dumpName.contains('/') || dumpName.contains('\0')
        || std::size_t(partialName.size()) >= maxNameLength) {
        *error = QStringLiteral("Unusable dump file name %1").arg(QString::fromUtf8(dumpName));
        return false;
    }
    if (std::size_t(fields.size()) >= maxFieldsLength) {
        *error
            = QStringLiteral("Dump fields of %1 bytes exceed the room of %2").arg(fields.size()).arg(maxFieldsLength);
        return false;
    }

    armed.store(false);
    target.folder = folderDescriptor;
    copyText(target.name, sizeof(target.name), dumpName);
    copyText(target.partialName, sizeof(target.partialName), partialName);
    std::memcpy(target.fields, fields.constData(), std::size_t(fields.size()));
    target.fieldsLength = std::size_t(fields.size());

    // The unwinder's first use loads libgcc and allocates: have that happen now rather than in a crash.
    static std::once_flag unwinderLoaded;
    std::call_once(unwinderLoaded, [] {
        void* frame = nullptr;
        backtrace(&frame, 1);
    });

    if (!threadStack.install(error))
        return false;
    struct sigaction action = {};
    action.sa_sigaction = handleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal while the dump is written ends the process at once.
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : handledSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            *error = QStringLiteral("Cannot catch signal %1: %2").arg(signalNumber).arg(SystemError::text(errno));
            uninstall();
            return false;
        }
    }
    armed.store(true);
    return true;
}

bool protectCurrentThread()
{
    QString error;
    return threadStack.install(&error);
}

void protectThread(QThread* thread)
{
    // Emitted in the new thread before anything of its own runs.
    QObject::connect(
        thread, &QThread::started, thread, [] { protectCurrentThread(); }, Qt::DirectConnection);
}

void uninstall()
{
    armed.store(false);
    for (int signalNumber : handledSignals)
        restoreDefaultAction(signalNumber);
}

}
