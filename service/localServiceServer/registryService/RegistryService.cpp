#include "service/localServiceServer/registryService/RegistryService.h"

#include "service/impersonation/UserImpersonator.h"
#include "service/localServiceServer/permissionService/PermissionService.h"
#include "service/localServiceServer/registryService/UserRegistryWorker.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/logging/Logging.h"
#include "shared/platform/MachineRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/UserAccount.h"
#include "shared/utils/StringHelpers.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include <unistd.h>

namespace ZKService {

namespace {

const QString writeError = QStringLiteral("Exception occurred in writing to registry. Error: 0");
const QString deleteValueError = QStringLiteral("Exception occurred in deleting value from registry. Error: 0");
const QString deleteKeyError = QStringLiteral("Exception occurred in deleting key from registry. Error: 0");
const QString copyError = QStringLiteral("Exception occurred when copying registry key. Error: 0");
const QString existsError = QStringLiteral("Exception occurred in checking if registry key exists.");

// Numbers keep up to 15 significant digits, as the registry's text of a double does.
constexpr int contentPrecision = 15;

QStringList componentsOf(const QString& key)
{
    QString path = key;
    path.replace(QLatin1Char('/'), RegistryStore::keySeparator);
    return path.split(RegistryStore::keySeparator);
}

// The key components after the root, as a key text's other components name them.
QStringList keyBelowRoot(const QString& rootedKey)
{
    return componentsOf(rootedKey).mid(1);
}

// Whether the key lies at or below the key `prefix` (with at least `deeper` more components). SOFTWARE is one
// key in any letter case, as the store takes it; every other component is compared exactly.
bool isBelow(const QStringList& key, const QStringList& prefix, int deeper)
{
    if (key.size() < prefix.size() + deeper)
        return false;
    for (int i = 0; i < prefix.size(); ++i) {
        const Qt::CaseSensitivity sensitivity = i == 0 ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (key.at(i).compare(prefix.at(i), sensitivity) != 0)
            return false;
    }
    return true;
}

const QStringList& applicationKey()
{
    static const QStringList key = keyBelowRoot(Constants::companyRegistryPathLocalMachine).mid(0, 2)
        << Constants::applicationName;
    return key;
}

const QStringList& uninstallListKey()
{
    static const QStringList key = keyBelowRoot(Constants::uninstallRegistryPathLocalMachine).mid(0, 5);
    return key;
}

// The client's records lie two keys below this key of its application key: Metadata\<environment>\<game> and
// Metadata\Externals\<installer>.
const QString recordsKeyName = QStringLiteral("Metadata");
constexpr int recordDepth = 3;
// The value of an uninstall entry that names the game's folder, which every user's client starts games from.
const QString locationValueName = QStringLiteral("InstallLocation");
// The store's file of a machine-wide key: SOFTWARE, the organisation and the application.
constexpr int fileKeyDepth = 3;

// The machine-wide keys that the service changes for its callers: the client's own application key (its
// settings, the games' among them) and each game's uninstall entry, named "{...}" after the game (never the
// list of entries itself, nor the entries of other programs or of the client itself). Everything else below the
// publisher's key stays the service's: the installed services' records name programs that run as root.
bool isChangeableMachineKey(const QStringList& key)
{
    if (isBelow(key, applicationKey(), 0))
        return true;
    if (!isBelow(key, uninstallListKey(), 1))
        return false;
    const QString& entry = key.at(uninstallListKey().size());
    return entry.size() > 2 && entry.startsWith(QLatin1Char('{')) && entry.endsWith(QLatin1Char('}'));
}

// The record the key lies in (the record's key components); empty when it lies in none.
QStringList recordOf(const QStringList& key)
{
    if (isBelow(key, uninstallListKey(), 1))
        return key.mid(0, uninstallListKey().size() + 1);
    if (isBelow(key, applicationKey(), recordDepth) && key.at(applicationKey().size()) == recordsKeyName)
        return key.mid(0, applicationKey().size() + recordDepth);
    return QStringList();
}

QString machinePath(const QStringList& key)
{
    return RegistryStore::localMachineRoot + RegistryStore::keySeparator + key.join(RegistryStore::keySeparator);
}

bool isSameContent(const QVariant& stored, const QVariant& content)
{
    if (content.userType() == QMetaType::QByteArray)
        return stored.userType() == QMetaType::QByteArray && stored.toByteArray() == content.toByteArray();
    return stored.userType() != QMetaType::QByteArray && stored.toString() == content.toString();
}

// The size of a call's parameters as the caller sent them: JSON text. A request that came over a connection is
// counted by the text it came in (a little more than its parameters): writing the parameters out again would
// cost the thread that reads every connection as much as reading them did.
qint64 parametersSize(const ZKService::BaseService::Call& call)
{
    const qint64 received = call.request.request().textSize();
    if (received > 0)
        return received;
    return QJsonDocument(QJsonArray::fromVariantList(call.arguments)).toJson(QJsonDocument::Compact).size();
}

// What a change answers: nothing.
QVariant none(const ZKService::RegistryJob::Result&)
{
    return QVariant();
}

// The threads that work on the machine's keys and on root's, so that the thread that serves every caller never
// waits for the store; they change the machine's keys one at a time (their admission reads what the others write),
// and publish the changes for readers side by side.
constexpr int machineThreadCount = 4;

QThreadPool& machineThreads()
{
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(machineThreadCount);
        return threads;
    }();
    return *pool;
}

QMutex& machineChanges()
{
    static QMutex mutex;
    return mutex;
}

// Whether the content is an object, or a list that holds one: no text stands for it.
bool holdsObject(const QVariant& content)
{
    if (content.userType() == QMetaType::QVariantMap)
        return true;
    if (content.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList items = content.toList();
    return std::any_of(items.cbegin(), items.cend(), [](const QVariant& item) { return holdsObject(item); });
}

// A refusal whose reason the caller may learn: the key is one the service changes, but not so for this caller.
struct ToldRefusal
{
    QString reason;
};

[[noreturn]] void refuseWithReason(const QString& reason)
{
    throw ToldRefusal { reason };
}

[[noreturn]] void refuse(const QString& reason, const QString& key)
{
    throw Exceptions::InternalError(QStringLiteral("Refused registry key %1: %2").arg(key, reason), nullptr, ZK_SITE);
}

}

RegistryKeyParts splitRegistryKey(const QString& key)
{
    const QStringList components = componentsOf(key);
    RegistryKeyParts parts;
    parts.root = components.first();
    if (components.size() > 1) {
        parts.valueName = components.last();
        parts.subKey = components.mid(1, components.size() - 2).join(RegistryStore::keySeparator);
    }
    parts.fullPath = parts.subKey + RegistryStore::keySeparator + parts.valueName;
    return parts;
}

void RegistryService::fail(const QString& errorText)
{
    try {
        throw;
    } catch (const ToldRefusal& refusal) {
        LOG_WARN("Refused: %1", refusal.reason);
        respondError(1, errorText, { { QStringLiteral("reason"), refusal.reason } });
        return;
    } catch (const Exception& error) {
        LOG_WARN("%1", error.message());
    } catch (const std::exception& error) {
        LOG_WARN("%1", QString::fromLocal8Bit(error.what()));
    } catch (...) {
    }
    respondError(1, errorText, QVariantMap());
}

RegistryService::RegistryService(QObject* parent)
    : BaseService(parent)
{
    const Parameter key { QStringLiteral("key"), QMetaType::QString };
    const auto declare
        = [this](const QString& name, const QVector<Parameter>& parameters, Method method, const QString& errorText) {
              addDelayedMethod(
                  name,
                  parameters,
                  [this, method, errorText](const Call& call) { enqueue(method, errorText, call); },
                  [this, errorText](const Call& call) { return refuseBeforeArguments(errorText, call); });
          };
    declare(QStringLiteral("writeRegistryKey"),
        { key, { QStringLiteral("content"), QMetaType::QVariant } },
        &RegistryService::writeRegistryKey,
        writeError);
    declare(QStringLiteral("deleteRegistryValue"), { key }, &RegistryService::deleteRegistryValue, deleteValueError);
    declare(QStringLiteral("doesRegistryKeyExist"), { key }, &RegistryService::doesRegistryKeyExist, existsError);
    declare(QStringLiteral("deleteRegistryKey"), { key }, &RegistryService::deleteRegistryKey, deleteKeyError);
    declare(QStringLiteral("copyRegistryKey"),
        { { QStringLiteral("sourceKey"), QMetaType::QString },
            { QStringLiteral("destinationKey"), QMetaType::QString } },
        &RegistryService::copyRegistryKey,
        copyError);
}

RegistryService::~RegistryService()
{
    // The machine's jobs reach this object: they end before it does.
    for (QFuture<MachineOutcome>& job : m_machineJobs)
        job.waitForFinished();
}

void RegistryService::enqueue(Method method, const QString& errorText, const Call& call)
{
    // A call that comes after its connection went has nobody to answer, as those it had queued.
    const JsonRpcSocket* connection = call.request.socket();
    if (connection && !connection->isConnected())
        return;
    Request request { call, method, errorText, unknownCaller, call.request.socket(), parametersSize(call) };
    try {
        request.caller = callerSessionId(call.request);
    } catch (const Exception&) {
        // The call's own resolving answers it with the method's error.
    }
    if (request.caller != unknownCaller && request.caller != ::geteuid())
        keepWorkerWhileConnected(request.caller, call.request.socket());
    if (refuseWithoutRoom(request))
        return;
    Calls& calls = m_calls[request.caller];
    dropCallsWhenGone(call.request.socket());
    calls.waiting.enqueue(request);
    calls.bytes += request.size;
    if (!calls.running && !calls.scheduled)
        runCalls(request.caller);
}

bool RegistryService::refuseBeforeArguments(const QString& errorText, const Call& call)
{
    // Only a request that came as text is measured so; a connection that is gone is enqueue's to leave unanswered.
    const qint64 size = call.request.request().textSize();
    const JsonRpcSocket* connection = call.request.socket();
    if (size <= 0 || !connection || !connection->isConnected())
        return false;
    Request request { call, nullptr, errorText, unknownCaller, connection, size };
    try {
        request.caller = callerSessionId(call.request);
    } catch (const Exception&) {
        return false;
    }
    return refuseWithoutRoom(request);
}

bool RegistryService::refuseWithoutRoom(const Request& request)
{
    if (request.caller == unknownCaller)
        return false;
    const auto calls = m_calls.constFind(request.caller);
    const int count = calls == m_calls.cend() ? 0 : calls->waiting.size();
    const qint64 bytes = calls == m_calls.cend() ? 0 : calls->bytes;
    if (count < maxQueuedCallsPerUser && bytes + request.size <= maxQueuedBytesPerUser)
        return false;
    step(request, [&]() -> QVariant {
        refuseWithReason(QStringLiteral("Too much of the user's registry work waits already (%1 calls of %2 "
                                        "bytes; a user may have %3 calls of %4 bytes waiting at once)")
                             .arg(count)
                             .arg(bytes)
                             .arg(maxQueuedCallsPerUser)
                             .arg(maxQueuedBytesPerUser));
    });
    return true;
}

void RegistryService::dropCallsWhenGone(QObject* connection)
{
    if (!connection || m_callingConnections.contains(connection))
        return;
    m_callingConnections.insert(connection);
    connect(connection, &QObject::destroyed, this, [this, connection] {
        m_callingConnections.remove(connection);
        dropCallsOf(connection);
    });
}

void RegistryService::dropCallsOf(const QObject* connection)
{
    for (auto calls = m_calls.begin(); calls != m_calls.end();) {
        QQueue<Request>& waiting = calls->waiting;
        // The call that runs ends on its own; its answer goes nowhere.
        for (int index = calls->running ? 1 : 0; index < waiting.size();) {
            if (waiting.at(index).connection != connection) {
                ++index;
                continue;
            }
            calls->bytes -= waiting.at(index).size;
            waiting.removeAt(index);
        }
        if (waiting.isEmpty() && !calls->running && !calls->scheduled)
            calls = m_calls.erase(calls);
        else
            ++calls;
    }
}

void RegistryService::keepWorkerWhileConnected(quint64 caller, QObject* connection)
{
    if (!connection)
        return;
    QSet<QObject*>& connections = m_connections[caller];
    if (connections.contains(connection))
        return;
    connections.insert(connection);
    connect(connection, &QObject::destroyed, this, [this, caller, connection] {
        const auto held = m_connections.find(caller);
        if (held == m_connections.end())
            return;
        held->remove(connection);
        if (!held->isEmpty())
            return;
        m_connections.erase(held);
        UserRegistryWorker::release(uint(caller));
    });
}

void RegistryService::takeFirst(Calls& calls)
{
    calls.bytes -= calls.waiting.head().size;
    calls.waiting.dequeue();
}

void RegistryService::runCalls(quint64 caller)
{
    const auto found = m_calls.find(caller);
    if (found == m_calls.end())
        return;
    Calls& calls = *found;
    calls.scheduled = false;
    // A call that runs goes on on its own (handOnOrRunNext).
    if (calls.running)
        return;
    // A call whose connection is gone has nobody to answer.
    while (!calls.waiting.isEmpty() && calls.waiting.head().connection && !calls.waiting.head().call.request.socket())
        takeFirst(calls);
    if (calls.waiting.isEmpty()) {
        m_calls.erase(found);
        return;
    }
    const Request request = calls.waiting.head();
    const qint64 wait = waitForBudget(request);
    if (wait > 0) {
        calls.scheduled = true;
        QTimer::singleShot(wait, this, [this, caller] { runCalls(caller); });
        return;
    }
    m_handedOn = false;
    (this->*request.method)(request);
    Calls& after = m_calls[caller];
    if (m_handedOn) {
        after.running = true;
        return;
    }
    takeFirst(after);
    // The caller's next call after the event loop's turn: a caller with many calls waiting holds up no other
    // caller's, whose requests come in meanwhile (and the stack stays flat).
    if (!after.waiting.isEmpty()) {
        after.scheduled = true;
        QMetaObject::invokeMethod(
            this, [this, caller] { runCalls(caller); }, Qt::QueuedConnection);
    } else {
        m_calls.remove(caller);
    }
}

qint64 RegistryService::waitForBudget(const Request& request)
{
    // Root's calls are not bounded; a caller that cannot be told is answered with an error at once.
    if (request.caller == 0 || request.caller == unknownCaller
        || request.method == &RegistryService::doesRegistryKeyExist)
        return 0;
    ChangeBudget& budget = m_changeBudgets[request.caller];
    if (!budget.counted.isValid())
        budget.counted.start();
    budget.changes = std::min<double>(
        changeBurstPerUser, budget.changes + budget.counted.restart() * changesPerSecondPerUser / 1000.0);
    if (budget.changes >= 1) {
        budget.changes -= 1;
        return 0;
    }
    return qint64(std::ceil((1 - budget.changes) * 1000.0 / changesPerSecondPerUser));
}

void RegistryService::chargePublishing(quint64 caller, double milliseconds)
{
    if (milliseconds <= 0)
        return;
    // The time the caller's keys took, stretched to the share a user may have, in changes at the user's rate.
    m_changeBudgets[caller].changes -= milliseconds / publishingShareOfAUser * changesPerSecondPerUser / 1000.0;
}

void RegistryService::step(const Request& request, const std::function<QVariant()>& work)
{
    answer(request.call.request, [&]() -> QVariant {
        try {
            return work();
        } catch (...) {
            fail(request.errorText);
        }
        return QVariant();
    });
}

QString RegistryService::contentText(const QVariant& content)
{
    switch (content.userType()) {
    case QMetaType::QString:
        return content.toString();
    case QMetaType::Bool:
        return content.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QString::number(content.toDouble(), 'g', contentPrecision);
    case QMetaType::QVariantList: {
        QStringList lines;
        for (const QVariant& item : content.toList())
            lines.append(item.userType() == QMetaType::QVariantList ? QString() : contentText(item));
        return lines.join(QLatin1Char('\n'));
    }
    default:
        return QString();
    }
}

bool RegistryService::isBinaryContent(const QVariant& content)
{
    return content.userType() == QMetaType::QVariantMap && content.toMap().size() == 1
        && content.toMap().contains(Constants::registryBinaryContentKey);
}

QByteArray RegistryService::binaryContent(const QVariant& content, bool* ok)
{
    const QVariant encoded = content.toMap().value(Constants::registryBinaryContentKey);
    const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        encoded.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    *ok = encoded.userType() == QMetaType::QString && bytes.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    return *ok ? bytes.decoded : QByteArray();
}

void RegistryService::writeRegistryKey(const Request& request)
{
    const QString key = request.call.arguments.at(0).toString();
    const QVariant content = request.call.arguments.at(1);
    const bool binary = isBinaryContent(content);
    bool wellFormed = true;
    const QByteArray bytes = binary ? binaryContent(content, &wellFormed) : QByteArray();
    const QString text = binary ? QString() : contentText(content);
    // Values may be secrets of the caller (ids that salt its stored data): the log gets their size only.
    LOG_INFO("Writing to registry: %1 => %2",
        key,
        binary ? QStringLiteral("%1 bytes").arg(bytes.size()) : QStringLiteral("%1 characters").arg(text.size()));
    step(request, [&] {
        if (!wellFormed)
            refuse(QStringLiteral("its binary content is no base64"), key);
        if (!binary && holdsObject(content))
            refuse(QStringLiteral("its content is an object that is no binary value"), key);
        const RegistryKeyParts parts = splitRegistryKey(key);
        const Target target = resolve(request.call.request, key, parts, Access::Change, Last::Value);
        RegistryJob job;
        job.operation = binary ? RegistryJob::Operation::WriteBinary : RegistryJob::Operation::WriteText;
        job.root = target.root;
        job.keyPath = parts.subKey;
        job.valueName = parts.valueName;
        job.content = binary ? QVariant(bytes) : QVariant(text);
        const Admission admit = [this, target, parts, job] {
            admitMachineChange(target.callerId,
                target.key,
                Change::Write,
                { Incoming { QStringList(), parts.valueName, job.content } });
        };
        return runFor(request, target, job, none, target.machine ? admit : Admission());
    });
}

void RegistryService::deleteRegistryValue(const Request& request)
{
    const QString key = request.call.arguments.at(0).toString();
    LOG_INFO("Deleting registry value %1", key);
    step(request, [&] {
        const RegistryKeyParts parts = splitRegistryKey(key);
        const Target target = resolve(request.call.request, key, parts, Access::Change, Last::Value);
        RegistryJob job;
        job.operation = RegistryJob::Operation::DeleteValue;
        job.root = target.root;
        job.keyPath = parts.subKey;
        job.valueName = parts.valueName;
        return runFor(request, target, job, none, removal(target));
    });
}

void RegistryService::doesRegistryKeyExist(const Request& request)
{
    const QString key = request.call.arguments.at(0).toString();
    LOG_INFO("Checking if registry key %1 exists", key);
    step(request, [&] {
        const RegistryKeyParts parts = splitRegistryKey(key);
        const Target target = resolve(request.call.request, key, parts, Access::Read, Last::Key);
        RegistryJob job;
        job.operation = RegistryJob::Operation::KeyExists;
        job.root = target.root;
        job.keyPath = parts.fullPath;
        return runFor(
            request, target, job, [](const RegistryJob::Result& result) { return QVariant(result.exists); }, {});
    });
}

void RegistryService::deleteRegistryKey(const Request& request)
{
    const QString key = request.call.arguments.at(0).toString();
    LOG_INFO("Deleting registry key %1", key);
    step(request, [&] {
        const RegistryKeyParts parts = splitRegistryKey(key);
        const Target target = resolve(request.call.request, key, parts, Access::Change, Last::Key);
        RegistryJob job;
        job.operation = RegistryJob::Operation::DeleteKey;
        job.root = target.root;
        job.keyPath = parts.fullPath;
        return runFor(request, target, job, none, removal(target));
    });
}

void RegistryService::copyRegistryKey(const Request& request)
{
    const QString sourceKey = request.call.arguments.at(0).toString();
    const QString destinationKey = request.call.arguments.at(1).toString();
    LOG_INFO("Copying registry key %1 to %2", sourceKey, destinationKey);
    step(request, [&] {
        const RegistryKeyParts source = splitRegistryKey(sourceKey);
        const RegistryKeyParts destination = splitRegistryKey(destinationKey);
        const Target from = resolve(request.call.request, sourceKey, source, Access::Read, Last::Key);
        const Target to = resolve(request.call.request, destinationKey, destination, Access::Change, Last::Key);
        RegistryJob copy;
        copy.operation = RegistryJob::Operation::CopyKey;
        copy.root = from.root;
        copy.keyPath = source.fullPath;
        copy.destinationRoot = to.root;
        copy.destinationPath = destination.fullPath;
        if (!to.machine)
            return runFor(request, from, to, copy, none, {});
        // Into the machine's keys: what the source holds decides whether the copy is admitted, and nothing is made
        // before the whole copy is known to fit.
        RegistryJob read;
        read.operation = RegistryJob::Operation::ReadTree;
        read.root = from.root;
        read.keyPath = source.fullPath;
        const auto admit = [this, to](const QList<Incoming>& tree) {
            for (const Incoming& entry : tree) {
                if (!RegistryStore().locate(machinePath(to.key + entry.relativeKey)).isValid())
                    refuseWithReason(QStringLiteral("A key of the copy is no key the machine keeps."));
            }
            admitMachineChange(to.callerId, to.key, Change::Copy, tree);
        };
        if (from.machine) {
            return runOnMachine(
                request,
                [read, copy, admit] {
                    admit(read.perform().tree);
                    checkStored(copy, copy.perform());
                    return QVariant();
                },
                Use::Changes);
        }
        // The user cannot write the machine's keys: what the user's worker read, the service writes.
        return runFor(request,
            from,
            read,
            [this, request, to, admit](const RegistryJob::Result& tree) {
                return runOnMachine(
                    request,
                    [this, to, admit, tree] {
                        admit(tree.tree);
                        writeMachineTree(to.key, tree.tree);
                        return QVariant();
                    },
                    Use::Changes);
            },
            {});
    });
}

RegistryService::Target RegistryService::resolve(
    const JsonRpcServiceRequest& request, const QString& key, const RegistryKeyParts& parts, Access access, Last last)
{
    // A NUL ends a name wherever a C string carries it: what one reader stores would be another name to the next.
    if (key.contains(QChar(0)))
        refuse(QStringLiteral("it holds a NUL character"), key);
    // Only the last component may be empty: the key's default value, or the key itself.
    QStringList components = keyBelowRoot(key);
    for (int i = 0; i < components.size(); ++i) {
        const QString& component = components.at(i);
        if ((component.isEmpty() && i + 1 < components.size()) || component == QLatin1String(".")
            || component == QLatin1String(".."))
            refuse(QStringLiteral("it has an empty, \".\" or \"..\" component"), key);
    }
    if (!components.isEmpty() && (last == Last::Value || components.last().isEmpty()))
        components.removeLast();
    if (components.isEmpty())
        refuse(QStringLiteral("it names no key below the root"), key);

    switch (WinRegistry::rootKeyKind(parts.root)) {
    case WinRegistry::CurrentUser:
        if (parts.root != RegistryStore::currentUserRoot)
            break;
        return Target { rootKeyFor(request, parts.root),
            uint(callerSessionId(request)),
            false,
            components,
            uint(callerSessionId(request)) };
    case WinRegistry::LocalMachine:
        if (parts.root != RegistryStore::localMachineRoot)
            break;
        if (access == Access::Change && !isChangeableMachineKey(components))
            refuse(QStringLiteral("the service changes no such machine-wide key"), key);
        return Target {
            rootKeyFor(request, parts.root), uint(::geteuid()), true, components, uint(callerSessionId(request))
        };
    default:
        break;
    }
    refuse(QStringLiteral("the service works on no such root"), key);
}

WinRegistry::RootKey RegistryService::rootKeyFor(const JsonRpcServiceRequest& request, const QString& rootName)
{
    const WinRegistry::RootKey root = WinRegistry::rootKeyFromName(rootName);
    if (!WinRegistry::isCurrentUserRootKey(root))
        return root;
    setupUserImpersonatorIfNeeded(callerSessionId(request));
    return WinRegistry::currentUserRootOf(userImpersonator()->profileKey());
}

QVariant RegistryService::runFor(
    const Request& request, const Target& target, const RegistryJob& job, const Then& then, const Admission& admit)
{
    return runFor(request, target, target, job, then, admit);
}

QVariant RegistryService::runFor(const Request& request,
    const Target& first,
    const Target& second,
    const RegistryJob& job,
    const Then& then,
    const Admission& admit)
{
    // A copy between a user's own keys and the machine's runs with the user's rights: what the user cannot
    // write stays unwritten.
    const uint userId = first.userId != ::geteuid() ? first.userId : second.userId;
    if (userId == ::geteuid()) {
        const bool reads = !admit
            && (job.operation == RegistryJob::Operation::KeyExists || job.operation == RegistryJob::Operation::ReadTree
                || job.operation == RegistryJob::Operation::ReadText);
        return runOnMachine(
            request,
            [job, then, admit] {
                if (admit)
                    admit();
                const RegistryJob::Result result = job.perform();
                checkStored(job, result);
                return then(result);
            },
            reads ? Use::Reads : Use::Changes);
    }
    const UserAccount account = UserAccount::fromUserId(userId);
    if (!account.isValid()) {
        throw Exceptions::InternalError(
            QStringLiteral("Could not take on the rights of user %1").arg(userId), this, ZK_SITE);
    }
    answerLater();
    m_handedOn = true;
    UserRegistryWorker::start(
        account, job, this, [this, request, userId, job, then](const UserRegistryWorker::Outcome& done) {
            m_handedOn = false;
            step(request, [&] {
                if (!done.result) {
                    throw Exceptions::InternalError(
                        QStringLiteral("The registry work for user %1 failed: %2").arg(userId).arg(done.failure),
                        this,
                        ZK_SITE);
                }
                checkStored(job, *done.result);
                return then(*done.result);
            });
            handOnOrRunNext(request);
        });
    return QVariant();
}

QVariant RegistryService::runOnMachine(const Request& request, const std::function<QVariant()>& work, Use use)
{
    answerLater();
    m_handedOn = true;
    auto* watcher = new QFutureWatcher<MachineOutcome>(this);
    connect(watcher, &QFutureWatcher<MachineOutcome>::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        const MachineOutcome outcome = watcher->result();
        m_machineJobs.removeOne(watcher->future());
        chargePublishing(request.caller, outcome.callersPublishingMs);
        m_handedOn = false;
        step(request, [&] {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            return outcome.result;
        });
        handOnOrRunNext(request);
    });
    const quint64 caller = request.caller;
    const QFuture<MachineOutcome> future = QtConcurrent::run(&machineThreads(), [this, work, use, caller] {
        MachineOutcome outcome;
        try {
            MachineRegistry::PublishLater publication;
            // A read waits for no change, not even to look whether the machine's keys need keeping: it reads the
            // state before or after it.
            const bool waitsForNoChange = use == Use::Reads && !machineKeysNeedKeeping();
            QMutexLocker changes(waitsForNoChange ? nullptr : &machineChanges());
            if (!waitsForNoChange)
                keepMachineKeys();
            outcome.result = work();
            changes.unlock();
            // Answered once every client sees it.
            QElapsedTimer publishing;
            publishing.start();
            if (publication.publish() != RegistryStore::Success)
                throw Exceptions::InternalError(QStringLiteral("Could not publish the machine's keys"), this, ZK_SITE);
            if (use == Use::Changes && caller != 0 && caller != unknownCaller) {
                const qint64 size = QFileInfo(MachineRegistry::workingFileName()).size();
                const qint64 own = RegistryStore().machineUsage(uint(caller)).bytes;
                outcome.callersPublishingMs = double(publishing.nsecsElapsed()) / 1e6
                    * std::min(1.0, double(own) / double(std::max<qint64>(size, 1)));
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    m_machineJobs.append(future);
    watcher->setFuture(future);
    return QVariant();
}

void RegistryService::handOnOrRunNext(const Request& request)
{
    if (m_handedOn)
        return;
    Calls& calls = m_calls[request.caller];
    calls.running = false;
    takeFirst(calls);
    runCalls(request.caller);
}

void RegistryService::checkStored(const RegistryJob& job, const RegistryJob::Result& result)
{
    // A removal of what is not there leaves what the caller asked for; any other failure is the caller's to know.
    const bool removal
        = job.operation == RegistryJob::Operation::DeleteValue || job.operation == RegistryJob::Operation::DeleteKey;
    if (result.status == RegistryStore::Success || (removal && result.status == RegistryStore::NotFound))
        return;
    throw Exceptions::InternalError(
        QStringLiteral("The registry work ended with status %1").arg(result.status), nullptr, ZK_SITE);
}

RegistryService::Admission RegistryService::removal(const Target& target)
{
    if (!target.machine)
        return Admission();
    return [this, target] { admitMachineChange(target.callerId, target.key, Change::Removal, {}); };
}

bool RegistryService::machineKeysNeedKeeping() const
{
    const QStringList mainApp = applicationKey() + QStringList { Constants::mainAppRegistryKeyName };
    return !m_sharedKeysDisowned.load()
        || RegistryStore().value(machinePath(mainApp), Constants::installationIdValueName).toString().isEmpty();
}

void RegistryService::keepMachineKeys()
{
    const RegistryStore store;
    const QStringList mainApp = applicationKey() + QStringList { Constants::mainAppRegistryKeyName };
    const QString& idName = Constants::installationIdValueName;
    // Asked at every request: an id that root removed is made again before any client reads it.
    if (store.value(machinePath(mainApp), idName).toString().isEmpty()) {
        // An earlier client's id keeps readable what its clients stored; the later of them wins, as in the client's
        // own migration. Only root's keys are taken: a user's value is no id for every user.
        QString id;
        for (const QString& earlier : Constants::legacyProductNames.mid(1)) {
            const QString key = earlier + RegistryStore::keySeparator + Constants::mainAppRegistryKeyName;
            const QString earlierId = store.value(key, idName).toString();
            if (id.isEmpty() && StringHelpers::isUuidString(earlierId) && store.keyOwner(earlier).value_or(0) == 0
                && store.keyOwner(key).value_or(0) == 0)
                id = earlierId;
        }
        if (id.isEmpty())
            id = StringHelpers::createUuidString();
        if (store.setValue(machinePath(mainApp), idName, id) != RegistryStore::Success)
            LOG_ERROR("Could not write the machine's installation id");
    }
    if (m_sharedKeysDisowned.load())
        return;
    m_sharedKeysDisowned.store(true);

    // Earlier, whoever came first owned the keys on the way to a record, and the client's own keys.
    const std::function<void(const QStringList&)> disown = [&](const QStringList& key) {
        if (!recordOf(key).isEmpty())
            return;
        const QString path = machinePath(key);
        if (store.keyOwner(path))
            store.disownKey(path);
        for (const QString& child : store.childKeys(path))
            disown(key + QStringList { child });
    };
    disown(applicationKey());
    for (int depth = fileKeyDepth; depth <= uninstallListKey().size(); ++depth) {
        const QString path = machinePath(uninstallListKey().mid(0, depth));
        if (store.keyOwner(path))
            store.disownKey(path);
    }
}

void RegistryService::writeMachineTree(const QStringList& key, const QList<Incoming>& tree)
{
    const RegistryStore store;
    const auto pathOf = [&key](const Incoming& entry) { return machinePath(key + entry.relativeKey); };
    RegistryStore::Status status = store.createKey(machinePath(key));
    for (auto entry = tree.cbegin(); entry != tree.cend() && status == RegistryStore::Success; ++entry) {
        status = entry->keyOnly ? store.createKey(pathOf(*entry))
                                : store.setValue(pathOf(*entry), entry->name, entry->content);
    }
    if (status != RegistryStore::Success) {
        throw Exceptions::InternalError(
            QStringLiteral("Could not copy into %1 (status %2)").arg(machinePath(key)).arg(int(status)), this, ZK_SITE);
    }
}

void RegistryService::admitMachineChange(
    uint callerId, const QStringList& key, Change change, const QList<Incoming>& values)
{
    const RegistryStore store;
    const Destinations destinations = checkMachineBounds(store, key, change, values);
    if (callerId == 0)
        return;
    const QStringList record = recordOf(key);
    if (record.isEmpty()) {
        admitOutsideRecords(store, key, change, values);
        return;
    }
    admitIntoRecord(store, callerId, key, record, values);
    if (change == Change::Removal)
        return;
    if (checkUserShare(store, callerId, key, record, destinations, values))
        recordOwner(store, callerId, key, record, destinations);
}

RegistryService::Destinations RegistryService::checkMachineBounds(
    const RegistryStore& store, const QStringList& key, Change change, const QList<Incoming>& values)
{
    // The bounds hold for every caller: every client reads these files.
    const auto checkKeyNames = [](const QStringList& components) {
        for (const QString& component : components) {
            if (component.size() > maxNameLength)
                refuseWithReason(QStringLiteral("A key name is longer than %1 characters.").arg(maxNameLength));
        }
    };
    checkKeyNames(key);
    // The keys the change writes into (the key itself at least: a copy of nothing makes it) and the values it
    // adds to each.
    QMap<QString, QSet<QString>> added;
    Destinations destinations;
    if (change != Change::Removal)
        destinations.insert(machinePath(key), key);
    for (const Incoming& value : values) {
        checkKeyNames(value.relativeKey);
        const QStringList destination = key + value.relativeKey;
        const QString path = machinePath(destination);
        destinations.insert(path, destination);
        if (value.keyOnly)
            continue;
        if (value.name.size() > maxNameLength)
            refuseWithReason(QStringLiteral("A value name is longer than %1 characters.").arg(maxNameLength));
        if (RegistryStore::valueSize(QString(), value.content) > maxValueSize)
            refuseWithReason(QStringLiteral("The value %1 is larger than %2 bytes.").arg(value.name).arg(maxValueSize));
        if (!store.contains(path, value.name))
            added[path].insert(value.name);
    }
    for (auto it = added.cbegin(); it != added.cend(); ++it) {
        if (store.valueNames(it.key()).size() + it->size() > maxValuesPerKey)
            refuseWithReason(QStringLiteral("A key would hold more than %1 values.").arg(maxValuesPerKey));
    }
    return destinations;
}

void RegistryService::admitOutsideRecords(
    const RegistryStore& store, const QStringList& key, Change change, const QList<Incoming>& values)
{
    // The client's key outside its records is root's: every client reads the installation id there, which the
    // service makes itself. A client that writes again what is stored is served, as it always was.
    const QString path = machinePath(key);
    if (change == Change::Write && store.contains(path, values.first().name)
        && isSameContent(store.value(path, values.first().name), values.first().content))
        return;
    refuseWithReason(QStringLiteral("Only root changes the client's machine-wide values outside its records."));
}

void RegistryService::admitIntoRecord(const RegistryStore& store,
    uint callerId,
    const QStringList& key,
    const QStringList& record,
    const QList<Incoming>& values)
{
    const QString recordPath = machinePath(record);
    // A record that records no owner was not made for a user: it is root's.
    if (store.keyExists(recordPath) && store.keyOwner(recordPath) != callerId)
        refuseWithReason(QStringLiteral("The record belongs to another user."));
    const bool uninstallEntry = isBelow(record, uninstallListKey(), 1);
    for (const Incoming& value : values) {
        if (!uninstallEntry || value.keyOnly || key + value.relativeKey != record || value.name != locationValueName)
            continue;
        const QString why = value.content.userType() == QMetaType::QByteArray
            ? QStringLiteral("it is no text")
            : PermissionService::whyNotInstallable(callerId, value.content.toString());
        if (!why.isEmpty())
            refuseWithReason(
                QStringLiteral("The install location is no folder where the user may install games: %1").arg(why));
    }
}

bool RegistryService::checkUserShare(const RegistryStore& store,
    uint callerId,
    const QStringList& key,
    const QStringList& record,
    const Destinations& destinations,
    const QList<Incoming>& values)
{
    // The caller's share of the machine's keys afterwards (a user owns keys in records alone): the keys it creates
    // and the values' sizes.
    RegistryStore::Usage usage = store.machineUsage(callerId);
    QSet<QString> created;
    for (const QStringList& destination : destinations) {
        for (int depth = record.size(); depth <= destination.size(); ++depth) {
            const QString path = machinePath(destination.mid(0, depth));
            if (!store.keyExists(path))
                created.insert(path);
        }
    }
    usage.keys += created.size();
    for (const Incoming& value : values) {
        if (value.keyOnly)
            continue;
        const QString path = machinePath(key + value.relativeKey);
        usage.bytes += RegistryStore::valueSize(value.name, value.content);
        if (store.contains(path, value.name) && store.keyOwner(path) == callerId)
            usage.bytes -= RegistryStore::valueSize(value.name, store.value(path, value.name));
    }
    if (usage.keys > maxKeysPerUser)
        refuseWithReason(QStringLiteral("The user would own more than %1 machine-wide keys.").arg(maxKeysPerUser));
    if (usage.bytes > maxBytesPerUser)
        refuseWithReason(
            QStringLiteral("The user's machine-wide values would take more than %1 bytes.").arg(maxBytesPerUser));
    return !created.isEmpty();
}

void RegistryService::recordOwner(const RegistryStore& store,
    uint callerId,
    const QStringList& key,
    const QStringList& record,
    const Destinations& destinations)
{
    // The keys on the way to the record (the list of uninstall entries, the client's Metadata key) are shared by
    // every user's records: they are root's, whoever's record made them.
    const QStringList sharedParent = record.mid(0, record.size() - 1);
    RegistryStore::Status status = store.createKey(machinePath(sharedParent));
    if (status == RegistryStore::Success)
        status = store.createOwnedKeys(destinations.keys(), callerId);
    if (status != RegistryStore::Success) {
        throw Exceptions::InternalError(
            QStringLiteral("Could not record the owner of %1 (status %2)").arg(machinePath(key)).arg(int(status)),
            this,
            ZK_SITE);
    }
}
}

#include "moc_RegistryService.cpp"
