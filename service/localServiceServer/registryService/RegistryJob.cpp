/*
 * Carries out a registry job in the current process, and turns jobs and results into JSON and back
 * so that the same work can cross a process boundary. On that path a job passes through toJson,
 * fromJson and perform, and its result through resultToJson and resultFromJson. The result does
 * not name its operation, so the reader must be told which one it asked for. Both directions share
 * the key names and the content helpers: a form changed on one side alone is refused or lost on
 * the other.
 */
#include "service/localServiceServer/registryService/RegistryJob.h"

#include "shared/platform/RegistryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace ZKService {

namespace {

// The JSON of a job and of a result.
const QString operationKey = QStringLiteral("operation");
const QString rootKey = QStringLiteral("root");
const QString rootNameKey = QStringLiteral("name");
const QString rootFolderKey = QStringLiteral("folder");
const QString keyPathKey = QStringLiteral("key");
const QString valueNameKey = QStringLiteral("value");
const QString destinationRootKey = QStringLiteral("destinationRoot");
const QString destinationPathKey = QStringLiteral("destinationKey");
const QString statusKey = QStringLiteral("status");
const QString existsKey = QStringLiteral("exists");
const QString treeKey = QStringLiteral("tree");
const QString relativeKeyKey = QStringLiteral("relativeKey");
const QString keyOnlyKey = QStringLiteral("keyOnly");
// A content is one of these three.
const QString textKey = QStringLiteral("text");
const QString bytesKey = QStringLiteral("bytes");
const QString linesKey = QStringLiteral("lines");

QJsonObject rootToJson(const WinRegistry::RootKey& root)
{
    return { { rootNameKey, root.name }, { rootFolderKey, root.userConfigDir } };
}

WinRegistry::RootKey rootFromJson(const QJsonValue& json)
{
    const QJsonObject object = json.toObject();
    return WinRegistry::RootKey { object.value(rootNameKey).toString(), object.value(rootFolderKey).toString() };
}

// A stored value as its text, bytes or lines: numbers and flags travel as the text that the store writes.
void contentToJson(const QVariant& content, QJsonObject* object)
{
    // Bytes need base64 because JSON text cannot carry arbitrary bytes. An unset content falls to
    // the last branch and travels as an empty text, so it comes back as a text rather than unset.
    if (content.userType() == QMetaType::QByteArray)
        object->insert(bytesKey, QString::fromLatin1(content.toByteArray().toBase64()));
    else if (content.userType() == QMetaType::QStringList)
        object->insert(linesKey, QJsonArray::fromStringList(content.toStringList()));
    else
        object->insert(textKey, content.toString());
}

// The key that is present tells the type, so a text and bytes that look alike stay apart. None
// when no key holds a value of its type, or when the bytes or a line are malformed.
std::optional<QVariant> contentFromJson(const QJsonObject& object)
{
    if (object.value(textKey).isString())
        return QVariant(object.value(textKey).toString());
    if (object.value(bytesKey).isString()) {
        // Without the abort flag the decoder skips invalid characters, and damaged input would
        // pass as other, shorter bytes.
        const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
            object.value(bytesKey).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            return std::nullopt;
        return QVariant(bytes.decoded);
    }
    if (object.value(linesKey).isArray()) {
        QStringList lines;
        for (const QJsonValue& line : object.value(linesKey).toArray()) {
            if (!line.isString())
                return std::nullopt;
            lines << line.toString();
        }
        return QVariant(lines);
    }
    return std::nullopt;
}

// An empty array gives an empty list, which is valid: it names the tree's own key. None means that
// the value is no array or holds something other than a text.
std::optional<QStringList> textsFromJson(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& each : json.toArray()) {
        if (!each.isString())
            return std::nullopt;
        texts << each.toString();
    }
    return texts;
}

// Walks the key depth first and lists a key before its values and its children, so a reader can
// create keys in list order. A key holding value v and child B gives: [] key only, [] with v, [B]
// key only, then B's values.
QList<RegistryJob::TreeEntry> treeOf(const WinRegistry::RootKey& root, const QString& keyPath)
{
    const RegistryStore store = root.userConfigDir.isEmpty() ? RegistryStore() : RegistryStore(root.userConfigDir);
    QList<RegistryJob::TreeEntry> tree;
    // A named std::function, since the lambda has to call itself for the children.
    const std::function<void(const QString&, const QStringList&)> collect
        = [&](const QString& path, const QStringList& relative) {
              // The entry for the key alone keeps a key without values in the tree; its values by
              // themselves would not show it.
              tree << RegistryJob::TreeEntry { relative, QString(), QVariant(), true };
              for (const QString& name : store.valueNames(path))
                  tree << RegistryJob::TreeEntry { relative, name, store.value(path, name) };
              for (const QString& child : store.childKeys(path))
                  collect(path + RegistryStore::keySeparator + child, QStringList(relative) << child);
          };
    const QString path = root.name + RegistryStore::keySeparator + keyPath;
    // A missing key gives an empty tree, while an existing but empty key gives one entry.
    if (store.keyExists(path))
        collect(path, QStringList());
    return tree;
}

}

// Fills only the result field that belongs to the operation. The three reading operations leave
// status at 0, so their outcome shows in exists, tree or text alone.
RegistryJob::Result RegistryJob::perform() const
{
    Result result;
    switch (operation) {
    case Operation::WriteText:
        result.status = WinRegistry::writeRegistryKey(root, keyPath, valueName, content.toString());
        break;
    case Operation::WriteBinary:
        result.status = WinRegistry::writeRegistryBinaryKey(root, keyPath, valueName, content.toByteArray());
        break;
    case Operation::DeleteValue:
        result.status = WinRegistry::deleteRegistryValue(root, keyPath, valueName);
        break;
    case Operation::DeleteKey:
        result.status = WinRegistry::deleteRegistryKey(root, keyPath);
        break;
    case Operation::KeyExists:
        result.exists = WinRegistry::doesRegistryKeyExist(root, keyPath);
        break;
    case Operation::CopyKey:
        result.status = WinRegistry::copyRegistryKey(root, keyPath, destinationRoot, destinationPath);
        break;
    case Operation::ReadTree:
        result.tree = treeOf(root, keyPath);
        break;
    case Operation::ReadText:
        result.text = WinRegistry::registryStringKeyValue(root, keyPath, valueName);
        break;
    }
    return result;
}

QByteArray RegistryJob::toJson() const
{
    // The operation travels as its enumerator's number (WriteText 0 to ReadText 7), so both
    // processes must agree on the order of the enumerators.
    QJsonObject object { { operationKey, int(operation) },
        { rootKey, rootToJson(root) },
        { keyPathKey, keyPath },
        { valueNameKey, valueName },
        { destinationRootKey, rootToJson(destinationRoot) },
        { destinationPathKey, destinationPath } };
    contentToJson(content, &object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<RegistryJob> RegistryJob::fromJson(const QByteArray& json)
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // Damaged JSON gives an empty object, and a missing or non-numeric operation gives -1; both
    // fall below WriteText and are refused. The range check relies on WriteText being the first
    // enumerator and ReadText the last.
    const int operation = object.value(operationKey).toInt(-1);
    if (operation < int(Operation::WriteText) || operation > int(Operation::ReadText))
        return std::nullopt;
    RegistryJob job;
    job.operation = Operation(operation);
    job.root = rootFromJson(object.value(rootKey));
    job.keyPath = object.value(keyPathKey).toString();
    job.valueName = object.value(valueNameKey).toString();
    job.content = contentFromJson(object).value_or(QVariant());
    job.destinationRoot = rootFromJson(object.value(destinationRootKey));
    job.destinationPath = object.value(destinationPathKey).toString();
    return job;
}

QByteArray RegistryJob::resultToJson(const Result& result)
{
    QJsonArray tree;
    for (const TreeEntry& entry : result.tree) {
        QJsonObject object { { relativeKeyKey, QJsonArray::fromStringList(entry.relativeKey) },
            { valueNameKey, entry.name },
            { keyOnlyKey, entry.keyOnly } };
        // A key-only entry carries no content, and the reader looks for none when keyOnly is set.
        if (!entry.keyOnly)
            contentToJson(entry.content, &object);
        tree.append(object);
    }
    return QJsonDocument(
        QJsonObject {
            { statusKey, result.status }, { existsKey, result.exists }, { treeKey, tree }, { textKey, result.text } })
        .toJson(QJsonDocument::Compact);
}

std::optional<RegistryJob::Result> RegistryJob::resultFromJson(const QByteArray& json, Operation operation)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonObject object = document.object();
    // The types are checked before reading because the conversions fall back to defaults: a
    // missing status would read as 0, which means success.
    if (error.error != QJsonParseError::NoError || !object.value(statusKey).isDouble()
        || !object.value(existsKey).isBool() || !object.value(treeKey).isArray() || !object.value(textKey).isString())
        return std::nullopt;
    Result result;
    result.status = object.value(statusKey).toInt();
    result.exists = object.value(existsKey).toBool();
    result.text = object.value(textKey).toString();
    const QJsonArray tree = object.value(treeKey).toArray();
    // Only a tree read may answer with entries; any other result that has some does not fit the
    // question.
    if (operation != Operation::ReadTree && !tree.isEmpty())
        return std::nullopt;
    for (const QJsonValue& each : tree) {
        const QJsonObject entry = each.toObject();
        // An element that is no object becomes an empty one and fails these checks. One bad entry
        // refuses the whole result, so that a caller never takes part of a tree for all of it.
        const std::optional<QStringList> relativeKey = textsFromJson(entry.value(relativeKeyKey));
        if (!relativeKey || !entry.value(valueNameKey).isString() || !entry.value(keyOnlyKey).isBool())
            return std::nullopt;
        TreeEntry read {
            *relativeKey, entry.value(valueNameKey).toString(), QVariant(), entry.value(keyOnlyKey).toBool()
        };
        if (!read.keyOnly) {
            const std::optional<QVariant> content = contentFromJson(entry);
            if (!content)
                return std::nullopt;
            read.content = *content;
        }
        result.tree << read;
    }
    return result;
}

}
