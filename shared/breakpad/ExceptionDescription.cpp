#include "shared/breakpad/ExceptionDescription.h"

#include "shared/exceptions/StackTrace.h"
#include "shared/platform/CrashDump.h"

#include <QStringList>

#include <csignal>

namespace Breakpad {

namespace {

// Any si_code of the signal.
constexpr int anyCode = 0x7fffffff;
// A fault this close to the stack pointer is the stack running out.
constexpr quint64 stackReach = 64 * 1024;

struct KnownCrash
{
    int signalNumber;
    int signalCode;
    const char* name;
    ExceptionDescription::Category category;
};

using C = ExceptionDescription::Category;

const KnownCrash knownCrashes[] = {
    { SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR", C::AccessViolation },
    { SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR", C::AccessViolation },
    { SIGBUS, BUS_ADRALN, "BUS_ADRALN", C::AccessViolation },
    { SIGBUS, BUS_ADRERR, "BUS_ADRERR", C::AccessViolation },
    // A mapped file that cannot be read in, as a page that fails to load.
    { SIGBUS, BUS_OBJERR, "BUS_OBJERR", C::Other },
    { SIGILL, ILL_ILLOPC, "ILL_ILLOPC", C::IllegalOperation },
    { SIGILL, ILL_ILLOPN, "ILL_ILLOPN", C::IllegalOperation },
    { SIGILL, ILL_ILLADR, "ILL_ILLADR", C::IllegalOperation },
    { SIGILL, ILL_ILLTRP, "ILL_ILLTRP", C::IllegalOperation },
    { SIGILL, ILL_PRVOPC, "ILL_PRVOPC", C::IllegalOperation },
    { SIGILL, ILL_PRVREG, "ILL_PRVREG", C::IllegalOperation },
    { SIGILL, ILL_COPROC, "ILL_COPROC", C::IllegalOperation },
    { SIGILL, ILL_BADSTK, "ILL_BADSTK", C::AccessViolation },
    { SIGFPE, FPE_INTDIV, "FPE_INTDIV", C::DivideByZero },
    { SIGFPE, FPE_INTOVF, "FPE_INTOVF", C::ArithmeticOverflow },
    { SIGFPE, FPE_FLTDIV, "FPE_FLTDIV", C::DivideByZero },
    { SIGFPE, FPE_FLTOVF, "FPE_FLTOVF", C::ArithmeticOverflow },
    { SIGFPE, FPE_FLTUND, "FPE_FLTUND", C::ArithmeticUnderflow },
    { SIGFPE, FPE_FLTRES, "FPE_FLTRES", C::OtherArithemeticError },
    { SIGFPE, FPE_FLTINV, "FPE_FLTINV", C::IllegalOperation },
    // A subscript out of range, as an array bound exceeded.
    { SIGFPE, FPE_FLTSUB, "FPE_FLTSUB", C::AccessViolation },
    // abort(): the program gave up on itself.
    { SIGABRT, anyCode, "SIGABRT", C::Other },
};

const char* const stackOverflowName = "STACK_OVERFLOW";

QString entry(quint64 address, quint64 lookupAddress, const CrashDump& dump)
{
    const quint64 local = dump.localAddress(lookupAddress);
    const QString symbol
        = local == 0 ? QStringLiteral("??") : StackTrace::symbolName(reinterpret_cast<const void*>(quintptr(local)));
    return QStringLiteral("%1:0x%2").arg(symbol).arg(address, int(sizeof(void*) * 2), 16, QLatin1Char('0'));
}

}

ExceptionDescription::Kind ExceptionDescription::classify(const CrashDump& dump)
{
    Kind kind;
    for (const KnownCrash& known : knownCrashes) {
        if (known.signalNumber == dump.signalNumber()
            && (known.signalCode == anyCode || known.signalCode == dump.signalCode())) {
            kind.name = QString::fromLatin1(known.name);
            kind.category = known.category;
            break;
        }
    }
    const quint64 fault = dump.faultAddress();
    const quint64 stack = dump.stackPointer();
    const bool atStackPointer = fault <= stack + stackReach && fault + stackReach >= stack;
    if (dump.signalNumber() == SIGSEGV && !kind.name.isEmpty() && (atStackPointer || dump.isNearStack(fault))) {
        kind.name = QString::fromLatin1(stackOverflowName);
        kind.stackOverflow = true;
    }
    return kind;
}

std::uint32_t ExceptionDescription::code(int signalNumber, int signalCode)
{
    return (std::uint32_t(signalNumber) << 16) | (std::uint32_t(signalCode) & 0xffffu);
}

QString ExceptionDescription::categoryText(Category category)
{
    static const QString texts[] = {
        QStringLiteral("AccessViolation"),
        QStringLiteral("DivideByZero"),
        QStringLiteral("ArithmeticOverflow"),
        QStringLiteral("ArithmeticUnderflow"),
        QStringLiteral("OtherArithemeticError"),
        QStringLiteral("IllegalOperation"),
        QStringLiteral("Interrupt"),
        QStringLiteral("Other error"),
        QStringLiteral("Unknown error"),
    };
    return texts[category];
}

QString ExceptionDescription::describe(const CrashDump& dump)
{
    const Kind kind = classify(dump);
    const QString number = QString::number(code(dump.signalNumber(), dump.signalCode()), 16);
    const QString codeText = kind.name.isEmpty() ? QStringLiteral("code 0x%1").arg(number)
                                                 : QStringLiteral("%1; code 0x%2").arg(kind.name, number);
    const QVector<quint64> frames = kind.stackOverflow ? QVector<quint64>() : dump.frames();
    if (frames.isEmpty()) {
        return QStringLiteral("%1 (%2) at address %3")
            .arg(categoryText(kind.category), codeText, QString::number(dump.instructionPointer()));
    }
    QStringList entries;
    for (int i = 0; i < frames.size(); ++i) {
        // Outer frames hold return addresses, which may already lie past the end of the calling function.
        entries << entry(frames.at(i), i == 0 ? frames.at(i) : frames.at(i) - 1, dump);
    }
    return QStringLiteral("%1 (%2)\nStacktrace:\n%3").arg(categoryText(kind.category), codeText, entries.join('\n'));
}

}
