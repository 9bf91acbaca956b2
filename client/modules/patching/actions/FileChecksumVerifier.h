#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace Modules::Patching {

// Checks a file's size and SHA-1 on a thread of the global thread pool, off the main thread. The check can be
// cancelled (a pause) and started again: it goes on from where it stopped, with the digest of what it has read
// so far, so every byte is read once and the result is that of an uninterrupted check. There is never more than
// one run at a time: a start while a cancelled run is still stopping lets that run go on, or starts the next one
// once it has stopped. The result arrives on the verifier's thread, once.
class FileChecksumVerifier : public QObject
{
    Q_OBJECT
public:
    explicit FileChecksumVerifier(QObject* parent = nullptr);
    // Cancels and waits for the run.
    ~FileChecksumVerifier() override;

    // The file to check, opened for reading on the pool; or an open descriptor, which the verifier takes over and
    // reads from its first byte without moving its offset. Either starts a new check; not while one runs.
    void setFilePath(const QString& path);
    void setDescriptor(int fd);
    // Lower-case hexadecimal; compared character by character (a check of content the program wrote itself
    // may ignore the letter case, see setIgnoresLetterCase).
    void setExpectedChecksum(const QString& checksum);
    // -1 (the default): the size is not checked.
    void setExpectedSize(qint64 bytes);
    void setIgnoresLetterCase(bool ignores);

    void start();
    // The run stops after its current block without a result.
    void cancel();
    // Whether a run has been started and its result has not arrived yet (also while cancelled).
    bool isPending() const;
    // Bytes read by all runs so far.
    qint64 bytesRead() const;

signals:
    void verificationCompleted();
    void verificationFailed(QString error);

private:
    struct Check;
    enum class Result { Matched, Differs, Stopped };
    struct Outcome
    {
        Result result = Result::Stopped;
        QString error;
    };

    static Outcome verify(Check& check);
    void launch();
    void onRunFinished(const Outcome& outcome);

    std::shared_ptr<Check> m_check;
    // The last run; each one reports its outcome once, and the next starts only after that.
    QFuture<Outcome> m_run;
    bool m_running = false;
    // Whether the owner still wants the result: a cancel withdraws the wish, a start renews it.
    bool m_wanted = false;
    bool m_pending = false;
};

}
