#pragma once

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

// Holds every file this process writes to a size for the guard's life, as a full disk would: a write past it puts
// in what fits, then fails with EFBIG. The signal that would otherwise end the process is ignored meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set (errno tells why).
    bool isSet() const;

private:
    struct rlimit m_previous = {};
    struct sigaction m_previousAction = {};
    bool m_set = false;
};
