#pragma once

#include <QString>

#include <cstdint>

class CrashDump;

namespace Breakpad {

// The readable description of a crash for the fatal log line: its category, the name and number of what
// happened, and the crashed thread's stack.
//
// A crash here is a signal with its si_code. Each known pair has a name (the si_code's, or the signal's where any
// code means the same) and one of the categories below; the number is the signal in the upper 16 bits and the
// si_code in the lower ones (SIGSEGV with SEGV_MAPERR is 0xb0001). A SIGSEGV whose fault lies at the stack is a
// stack overflow, named STACK_OVERFLOW, and described without its stack.
class ExceptionDescription
{
public:
    enum Category {
        AccessViolation,
        DivideByZero,
        ArithmeticOverflow,
        ArithmeticUnderflow,
        OtherArithemeticError,
        IllegalOperation,
        Interrupt,
        Other,
        Unknown,
    };

    struct Kind
    {
        // Empty for a pair the table does not know.
        QString name;
        Category category = Unknown;
        bool stackOverflow = false;
    };

    static Kind classify(const CrashDump& dump);
    static std::uint32_t code(int signalNumber, int signalCode);
    static QString categoryText(Category category);

    // "<category> (<name>; code 0x<code>)\nStacktrace:\n<entries>", or for a stack overflow (and a crash without
    // stack frames) "<category> (<name>; code 0x<code>) at address <instruction pointer in decimal>". Entries are
    // "<symbol>:0x<address>" with the crashed process's addresses; the symbol is looked up in this process where
    // it has the same file mapped, else "??".
    static QString describe(const CrashDump& dump);
};

}
