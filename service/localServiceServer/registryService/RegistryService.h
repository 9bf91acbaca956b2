#pragma once

#include "service/localServiceServer/BaseService.h"
#include "service/localServiceServer/registryService/RegistryJob.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/winRegistry/WinRegistry.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <exception>
#include <functional>

class RegistryStore;

namespace ZKService {

// A key text split as the service's methods take it: the root's name, the key path between it and the last
// component, and that last component, which is a value name or a key name depending on the method.
struct RegistryKeyParts
{
    QString root;
    QString subKey;
    QString valueName;
    // subKey, "\" and valueName: the key that the key methods work on.
    QString fullPath;
};

// Splits at "\" and "/", keeping empty components.
RegistryKeyParts splitRegistryKey(const QString& key);

// The service "RegistryService": writes, deletes, tests and copies registry keys for the client.
//
// HKEY_CURRENT_USER is the caller's own: the registry of the user whose process sent the request, worked on
// with that user's rights (a worker process of the user's, see below), so a caller of another user never reaches
// anything but its own files and a link in them leads nowhere the user could not go. HKEY_LOCAL_MACHINE is changed with
// the service's rights, and so only where the client keeps what it may not write itself: below the client's application
// key (SOFTWARE\Zerkanhq\<application>) and in the uninstall entries of the games ("{...}"). Every other change there,
// every key of HKEY_CLASSES_ROOT or of an unknown root, every key text with an empty component before its last, a
// "." or ".." component or a NUL anywhere, and a content that holds an object other than a binary value (which no
// text stands for) is refused with the method's error answer.
//
// Every user's client reads the machine's keys and trusts them, so they are not every user's to change. Each key
// the service creates there for a user records that user as its owner (RegistryStore::createOwnedKey). Records
// are a game's uninstall entry and each key two below the client's "Metadata" key (the per-game settings and the
// installers that ran): the owner of a record, and root, may change and remove it and everything in it; nobody
// else may, and a record without owner is root's. An uninstall entry's "InstallLocation" must name a folder where
// its owner may have games (PermissionService::whyNotInstallable). The keys on the way to the records (the list of
// uninstall entries and its parents, the client's "Metadata" key) carry no owner, whoever's record made them. The
// rest of the client's key is root's alone: the installation id there, which every client salts its stored data
// with, the service makes itself at its first request (taking an earlier client's when there is one); another
// caller may only write again what is stored there. Values, names and each user's
// keys are bounded (the limits below, root's writes included where they are no user's). Such a refusal answers
// with the method's error text and the reason in the error data ("reason").
//
// The service reads and writes root's own keys and the machine's itself. Work on another user's keys (or with that
// user's rights) is done by a worker process of that user (UserRegistryWorker), so that no file a user can write is
// ever parsed by the service; a copy from a user's keys into the machine's has the worker read the user's tree and
// the service write it. A worker that fails (a hostile file ends it, it runs out of time or answers garbage)
// answers the call with the method's error text. Each user's calls run one after another, in the order they came.
// The service's thread, which serves every caller, never works on the store itself: root's keys and the machine's
// are worked on by threads of their own (the machine's keys one change at a time), and a call is answered once
// its change is visible to every reader. A change that was not made (a status other than success, or a removal's
// "not found") answers with the method's error text.
class RegistryService : public BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "RegistryService")

public:
    // The limits of what the service keeps machine-wide. A value's content in bytes (UTF-8 for a text).
    static constexpr int maxValueSize = 64 * 1024;
    // A value's or key's name, in characters.
    static constexpr int maxNameLength = 1024;
    static constexpr int maxValuesPerKey = 256;
    // The keys a user owns, and the size of the values in them (RegistryStore::Usage).
    static constexpr int maxKeysPerUser = 1024;
    static constexpr qint64 maxBytesPerUser = 4 * 1024 * 1024;
    // The changes a user's calls may make: a burst of this many, then this many a second. Calls beyond wait their
    // turn (the user's later calls behind them); nobody else's calls wait for them.
    static constexpr int changeBurstPerUser = 64;
    static constexpr int changesPerSecondPerUser = 50;
    // Every change is published as a copy of the whole machine's database, whose cost is the sum of everybody's
    // keys: a user's changes count also for the share of that time that the user's own keys take, so that one
    // user's publishing keeps a thread busy this fraction of the time at most, whatever the user's rate.
    static constexpr double publishingShareOfAUser = 0.25;
    // The calls of one user that wait for their turn or run, over all of the user's connections, and the bytes of
    // their parameters (as JSON text): a call beyond either is refused at once, with the method's error answer and
    // the reason. As many calls as the server lets a user have waiting for their answers, but far fewer bytes
    // than that many of the largest values: a user's calls beyond these are a flood, which would otherwise take
    // the service's memory and the machine's publishing time from every other user.
    static constexpr int maxQueuedCallsPerUser = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser;
    static constexpr qint64 maxQueuedBytesPerUser = 256 * 1024;

    explicit RegistryService(QObject* parent = nullptr);
    ~RegistryService() override;

    // The value that writeRegistryKey stores for a JSON value.
    static QString contentText(const QVariant& content);
    // Whether the content is a binary value (an object with Constants::registryBinaryContentKey alone), and its
    // bytes; ok is false when they are no well-formed base64.
    static bool isBinaryContent(const QVariant& content);
    static QByteArray binaryContent(const QVariant& content, bool* ok);

private:
    // A key of a request, resolved.
    struct Target
    {
        WinRegistry::RootKey root;
        // The user whose rights the work needs; the service's own for HKEY_LOCAL_MACHINE.
        uint userId = 0;
        // HKEY_LOCAL_MACHINE: the key is the machine's, changed for the caller.
        bool machine = false;
        // The key's components below the root.
        QStringList key;
        uint callerId = 0;
    };
    enum class Access {
        Read,
        Change,
    };

    // A call waiting for or running its turn among its caller's calls.
    struct Request;
    using Method = void (RegistryService::*)(const Request&);
    struct Request
    {
        Call call;
        Method method = nullptr;
        // The method's error answer.
        QString errorText;
        // The caller's user; unknownCaller when it cannot be told.
        quint64 caller = 0;
        // The connection it came on, to know the call's place by once the connection is gone.
        const QObject* connection = nullptr;
        // The size of its parameters, counted against the caller's bound.
        qint64 size = 0;
    };
    // A caller's calls: the first runs, or waits for the caller's change budget or for its turn on the event loop.
    struct Calls
    {
        QQueue<Request> waiting;
        qint64 bytes = 0;
        // The first call runs (handed on to a worker or a thread of the machine's jobs).
        bool running = false;
        // runCalls comes for the caller: after a wait for its budget or the event loop's turn.
        bool scheduled = false;
    };
    static constexpr quint64 unknownCaller = ~quint64(0);
    using Then = std::function<QVariant(const RegistryJob::Result&)>;
    // Refuses a change of the machine's keys by throwing, before it is made.
    using Admission = std::function<void()>;
    // What a job on a thread of the machine's jobs returned or threw.
    struct MachineOutcome
    {
        QVariant result;
        std::exception_ptr error;
        // The time that publishing the change took for the caller's own keys (by their share of the database).
        double callersPublishingMs = 0;
    };

    void writeRegistryKey(const Request& request);
    void deleteRegistryValue(const Request& request);
    void doesRegistryKeyExist(const Request& request);
    void deleteRegistryKey(const Request& request);
    void copyRegistryKey(const Request& request);

    void enqueue(Method method, const QString& errorText, const Call& call);
    // Refuses a request that came over a connection, before its parameters are converted, when its caller has no
    // room for it (see refuseWithoutRoom): a flood's requests cost the thread that serves every caller no more than
    // their reading. True when it answered the request.
    bool refuseBeforeArguments(const QString& errorText, const Call& call);
    // Refuses the request, with the reason, when its caller's calls that wait take the room of a user already
    // (maxQueuedCallsPerUser, maxQueuedBytesPerUser); true when it did.
    bool refuseWithoutRoom(const Request& request);
    // Makes the machine's installation id when there is none (an earlier client's, else a new one), and gives root
    // back the keys that every user's records share (once).
    void keepMachineKeys();
    // Whether keepMachineKeys() has something to do.
    bool machineKeysNeedKeeping() const;
    // Writes a key tree that a user's worker read into the machine's key (its components below the root), with the
    // service's rights. Throws when a part of it cannot be written.
    void writeMachineTree(const QStringList& key, const QList<RegistryJob::TreeEntry>& tree);
    // Keeps the caller's worker (UserRegistryWorker) while the caller has a connection that called.
    void keepWorkerWhileConnected(quint64 caller, QObject* connection);
    // Drops the calls of the connection once it is gone (all but one that runs already): nobody is left to answer.
    void dropCallsWhenGone(QObject* connection);
    void dropCallsOf(const QObject* connection);
    // Takes the caller's first call off its queue.
    void takeFirst(Calls& calls);
    // Runs the caller's first call, unless it must wait for the caller's change budget; the next one follows after
    // the event loop's turn, or when the worker the call handed its answer on to is done.
    void runCalls(quint64 caller);
    // Milliseconds until the request may run; 0: it may now, and is counted.
    qint64 waitForBudget(const Request& request);
    // Counts the time that publishing the caller's own keys took against the caller's changes.
    void chargePublishing(quint64 caller, double milliseconds);
    // Answers the request with what the work returns, or with the method's error text for what it throws; not at
    // all when the work handed the request on to a worker (runFor).
    void step(const Request& request, const std::function<QVariant()>& work);

    // What the last component of a key text names.
    enum class Last {
        Value,
        Key,
    };

    // A value on its way into a key of HKEY_LOCAL_MACHINE: its key relative to the key the request names, its
    // name and content (QString or QByteArray), or the key alone.
    using Incoming = RegistryJob::TreeEntry;
    enum class Change {
        Write,
        Removal,
        Copy,
    };
    // Refuses the change of the machine's key (its components below the root) for the caller, or records the
    // caller as the owner of the keys it creates. values: what the change writes (none for a removal).
    void admitMachineChange(uint callerId, const QStringList& key, Change change, const QList<Incoming>& values);
    // The keys a change writes into, by their paths: their components below the root.
    using Destinations = QMap<QString, QStringList>;
    // The bounds of names, sizes and values per key that every caller's change keeps, root's too. Returns the keys
    // the change writes into (the key itself at least, unless it removes).
    static Destinations checkMachineBounds(
        const RegistryStore& store, const QStringList& key, Change change, const QList<Incoming>& values);
    // A change of the client's machine-wide key outside its records, which only root makes: refused unless it writes
    // again what is stored.
    static void admitOutsideRecords(
        const RegistryStore& store, const QStringList& key, Change change, const QList<Incoming>& values);
    // A change in a record: refused unless the record is the caller's or new, and an uninstall entry's install
    // location is a folder where the caller may install games.
    static void admitIntoRecord(const RegistryStore& store,
        uint callerId,
        const QStringList& key,
        const QStringList& record,
        const QList<Incoming>& values);
    // Refuses a change that would take the caller's share of the machine's keys past its limits. True when the
    // change creates keys.
    static bool checkUserShare(const RegistryStore& store,
        uint callerId,
        const QStringList& key,
        const QStringList& record,
        const Destinations& destinations,
        const QList<Incoming>& values);
    // Creates the keys the change writes into with the caller as their owner, and the shared keys on the way to the
    // record as root's. Throws when they cannot be made.
    void recordOwner(const RegistryStore& store,
        uint callerId,
        const QStringList& key,
        const QStringList& record,
        const Destinations& destinations);

    // The root of the key text, for the caller. Throws when the key is refused.
    Target resolve(const JsonRpcServiceRequest& request,
        const QString& key,
        const RegistryKeyParts& parts,
        Access access,
        Last last);
    WinRegistry::RootKey rootKeyFor(const JsonRpcServiceRequest& request, const QString& rootName);
    // In a handler's catch block: logs why the request failed and answers with the method's error text.
    void fail(const QString& errorText);
    // Does the job with the rights of the targets' user, and answers with what then() makes of its result, once it
    // is done: the service's own user's on a thread of the machine's jobs (after admit(), when given, on the same
    // thread: the store's state it admits on is the one the job changes), another user's in that user's worker.
    // Throws when the job cannot be handed to a worker.
    QVariant runFor(
        const Request& request, const Target& target, const RegistryJob& job, const Then& then, const Admission& admit);
    QVariant runFor(const Request& request,
        const Target& first,
        const Target& second,
        const RegistryJob& job,
        const Then& then,
        const Admission& admit);
    // Does the work on a thread of the machine's jobs, and answers with what it returns or throws once readers see
    // what it changed. Work that changes keys runs among the changes of the machine's keys, one at a time; work
    // that only reads runs beside them.
    enum class Use {
        Reads,
        Changes,
    };
    QVariant runOnMachine(const Request& request, const std::function<QVariant()>& work, Use use);
    // After a request's answer: its caller's next call, unless the request was handed on again.
    void handOnOrRunNext(const Request& request);
    // Throws when the job did not do what it was asked (a removal of what is missing did).
    static void checkStored(const RegistryJob& job, const RegistryJob::Result& result);
    // The admission of a removal of the target, when it is the machine's.
    Admission removal(const Target& target);

    // Each caller's calls; the first of each runs.
    QHash<quint64, Calls> m_calls;
    // The connections whose calls go with them.
    QSet<const QObject*> m_callingConnections;
    // The call that ran last handed its answer on to a worker or a thread of the machine's jobs.
    bool m_handedOn = false;
    QList<QFuture<MachineOutcome>> m_machineJobs;
    // Each user's connections that called, while they last.
    QHash<quint64, QSet<QObject*>> m_connections;
    // The keys that every user's records share were given back to root.
    std::atomic<bool> m_sharedKeysDisowned { false };
    // What each user's calls may still change now, and since when that was counted.
    struct ChangeBudget
    {
        double changes = changeBurstPerUser;
        QElapsedTimer counted;
    };
    QHash<quint64, ChangeBudget> m_changeBudgets;
};

}
