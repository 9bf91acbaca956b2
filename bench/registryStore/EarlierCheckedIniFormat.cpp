#include "bench/registryStore/EarlierCheckedIniFormat.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QLine>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRect>
#include <QSet>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QUrl>
#include <QVector>

#include <functional>

#include <sys/stat.h>
#include <time.h>

namespace {

// The forms in which QSettings keeps a value as QDataStream data, and the stream versions it reads them in.
struct StreamedForm
{
    QString prefix;
    QDataStream::Version version;
};
const StreamedForm streamedForms[] = {
    { QStringLiteral("@Variant("), QDataStream::Qt_4_0 },
    { QStringLiteral("@DateTime("), QDataStream::Qt_5_6 },
};
const QChar streamedFormEnd = QLatin1Char(')');

// QDataStream reads nested values recursively: a forged value nested deep enough ends the process by exhausting
// the stack. Stored settings nest a few levels at most.
constexpr int maxNesting = 32;

const QString temporaryFileTemplate = QStringLiteral("/settings-XXXXXXXXXXXX");

// How QDataStream lays out the values it is checked for. Everything is measured by streaming samples, so the
// numbers are those of the stream itself.
enum class Shape { Fixed, Text, Bytes, DateTime, TextList, BytesList, VariantList, VariantMap };

struct StreamedType
{
    Shape shape = Shape::Fixed;
    int size = 0; // of a Fixed value
};

template <typename... Values> QByteArray streamed(QDataStream::Version version, const Values&... values)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(version);
    (out << ... << values);
    return data;
}

quint32 leadingNumber(const QByteArray& data)
{
    QDataStream in(data);
    quint32 number = 0;
    in >> number;
    return number;
}

struct StreamLayout
{
    explicit StreamLayout(QDataStream::Version version);

    QDataStream::Version version;
    // The type number and, in later versions, a null flag.
    int headerSize = 0;
    // The length QDataStream writes for a null text or byte array.
    quint32 nullLength = 0;
    // A date and a time, which the kind of time follows.
    int dateTimeSize = 0;
    // What follows the kind "offset from UTC"; nothing in early versions.
    int utcOffsetSize = 0;
    // Whether a time zone (read by its name) follows the kind "time zone".
    bool keepsTimeZone = false;
    QHash<quint32, StreamedType> types;
};

StreamLayout::StreamLayout(QDataStream::Version streamVersion)
    : version(streamVersion)
{
    headerSize = streamed(version, QVariant(0)).size() - streamed(version, 0).size();
    nullLength = leadingNumber(streamed(version, QByteArray()));
    dateTimeSize = streamed(version, QDate(), QTime()).size();
    const int localSize = streamed(version, QDateTime::fromSecsSinceEpoch(0, Qt::LocalTime)).size();
    utcOffsetSize = streamed(version, QDateTime::fromSecsSinceEpoch(0, Qt::OffsetFromUTC, 3600)).size() - localSize;
    keepsTimeZone = streamed(version, QDateTime::fromSecsSinceEpoch(0, QTimeZone(3600))).size() != localSize;

    const auto add = [this](const QVariant& sample, Shape shape) {
        const QByteArray data = streamed(version, sample);
        types.insert(leadingNumber(data), { shape, data.size() - headerSize });
    };
    for (const QVariant& sample : { QVariant(false),
             QVariant(0),
             QVariant(0u),
             QVariant(qlonglong(0)),
             QVariant(qulonglong(0)),
             QVariant(0.0),
             QVariant(0.0f),
             QVariant::fromValue<short>(0),
             QVariant::fromValue<ushort>(0),
             QVariant::fromValue<char>(0),
             QVariant::fromValue<signed char>(0),
             QVariant::fromValue<uchar>(0),
             QVariant::fromValue<long>(0),
             QVariant::fromValue<ulong>(0),
             QVariant(QChar()),
             QVariant(QDate()),
             QVariant(QTime()),
             QVariant(QPoint()),
             QVariant(QPointF()),
             QVariant(QSize()),
             QVariant(QSizeF()),
             QVariant(QRect()),
             QVariant(QRectF()),
             QVariant(QLine()),
             QVariant(QLineF()) })
        add(sample, Shape::Fixed);
    add(QVariant(QDateTime()), Shape::DateTime);
    // An invalid value is followed by an empty text.
    add(QVariant(), Shape::Text);
    add(QVariant(QString()), Shape::Text);
    add(QVariant(QByteArray()), Shape::Bytes);
    add(QVariant(QUrl()), Shape::Bytes);
    add(QVariant(QStringList()), Shape::TextList);
    add(QVariant::fromValue(QByteArrayList()), Shape::BytesList);
    add(QVariant(QVariantList()), Shape::VariantList);
    add(QVariant(QVariantMap()), Shape::VariantMap);
    add(QVariant(QVariantHash()), Shape::VariantMap);
}

const StreamLayout& layoutOf(QDataStream::Version version)
{
    static const StreamLayout variantLayout(QDataStream::Qt_4_0);
    static const StreamLayout dateTimeLayout(QDataStream::Qt_5_6);
    return version == variantLayout.version ? variantLayout : dateTimeLayout;
}

// Walks the data the way QDataStream reads it into a QVariant, without building anything.
class StreamCheck
{
public:
    StreamCheck(const QByteArray& data, const StreamLayout& layout)
        : m_stream(data)
        , m_layout(layout)
    {
        m_stream.setVersion(layout.version);
    }

    // Whether QDataStream reads the data as one value of a checked type, every count and length within the data.
    bool readsWithin() { return value(0); }

private:
    bool value(int depth)
    {
        quint32 number = 0;
        if (depth > maxNesting || !read(&number) || !skip(m_layout.headerSize - int(sizeof(number))))
            return false;
        const auto type = m_layout.types.constFind(number);
        if (type == m_layout.types.cend())
            return false;
        switch (type->shape) {
        case Shape::Fixed:
            return skip(type->size);
        case Shape::Text:
        case Shape::Bytes:
            return block(type->shape);
        case Shape::DateTime:
            return dateTime();
        case Shape::TextList:
            return items([this] { return block(Shape::Text); });
        case Shape::BytesList:
            return items([this] { return block(Shape::Bytes); });
        case Shape::VariantList:
            return items([this, depth] { return value(depth + 1); });
        case Shape::VariantMap:
            return items([this, depth] { return block(Shape::Text) && value(depth + 1); });
        }
        return false;
    }

    bool block(Shape shape)
    {
        quint32 length = 0;
        if (!read(&length))
            return false;
        if (length == m_layout.nullLength)
            return true;
        if (shape == Shape::Text && length % sizeof(QChar) != 0)
            return false;
        return skip(length);
    }

    bool dateTime()
    {
        qint8 kind = 0;
        if (!skip(m_layout.dateTimeSize) || !read(&kind))
            return false;
        if (kind == Qt::LocalTime || kind == Qt::UTC)
            return true;
        if (kind == Qt::OffsetFromUTC)
            return skip(m_layout.utcOffsetSize);
        // A time zone is looked up by the name stored with it.
        return !m_layout.keepsTimeZone;
    }

    // A count of items and the items. A count that claims more than the data holds ends the walk at the end of the
    // data, so QDataStream never makes room for more items than the data could hold.
    bool items(const std::function<bool()>& item)
    {
        quint32 count = 0;
        if (!read(&count))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            if (!item())
                return false;
        }
        return true;
    }

    template <typename T> bool read(T* number)
    {
        m_stream >> *number;
        return m_stream.status() == QDataStream::Ok;
    }

    bool skip(qint64 size) { return size <= remaining() && m_stream.skipRawData(int(size)) == size; }

    qint64 remaining() const { return m_stream.device()->bytesAvailable(); }

    QDataStream m_stream;
    const StreamLayout& m_layout;
};

// Whether QSettings reads the stored text without danger: as a text, or as QDataStream data that it reads within
// the data's own bytes.
bool readsSafely(const QString& text)
{
    if (!text.endsWith(streamedFormEnd))
        return true;
    for (const StreamedForm& form : streamedForms) {
        if (text.startsWith(form.prefix))
            return StreamCheck(text.mid(form.prefix.size()).toLatin1(), layoutOf(form.version)).readsWithin();
    }
    return true;
}

// Markers put into a copy of a file at every place where a text that QSettings reads as a value (or as an item of
// a list) may begin: after each "=" and ",", past the blanks that QSettings skips there. Most of these places
// (in keys, comments, within texts) begin no value; the reading below sorts them out.
//
// A marker is a random word, the same for one reading, followed by the number of its place. Its letters are
// neither hex digits nor special anywhere in an INI file, so a marker never joins an escape sequence nor changes
// how QSettings splits the file into lines, keys and values; and no stored text can hold the word.
class Markers
{
public:
    explicit Markers(const QByteArray& data)
        : m_data(data)
    {
        for (int i = 0; i < data.size(); ++i) {
            if (data.at(i) != '=' && data.at(i) != ',')
                continue;
            int place = i + 1;
            while (place < data.size() && (data.at(place) == ' ' || data.at(place) == '\t'))
                ++place;
            m_places << place;
        }
        QRandomGenerator* random = QRandomGenerator::system();
        for (int i = 0; i < wordLength; ++i)
            m_word += QLatin1Char(char(firstLetter + random->bounded(letterCount)));
    }

    // The data with a marker at each place for which mark(place) is true.
    QByteArray markedData(const std::function<bool(int)>& mark) const
    {
        QByteArray marked;
        int copied = 0;
        for (int place = 0; place < m_places.size(); ++place) {
            if (!mark(place))
                continue;
            marked += m_data.mid(copied, m_places.at(place) - copied);
            marked += marker(place).toLatin1();
            copied = m_places.at(place);
        }
        return marked + m_data.mid(copied);
    }

    // The place of the marker the text starts with, or -1.
    int leadingPlace(const QString& text) const { return text.startsWith(m_word) ? placeAt(text, 0) : -1; }

    // The text without its markers; their places are added to places.
    QString withoutMarkers(QString text, QSet<int>* places = nullptr) const
    {
        for (int at = text.indexOf(m_word); at >= 0; at = text.indexOf(m_word, at)) {
            const int place = placeAt(text, at);
            if (place < 0) {
                at += m_word.size();
                continue;
            }
            if (places)
                places->insert(place);
            text.remove(at, m_word.size() + placeLength);
        }
        return text;
    }

private:
    // Sixteen letters from "g" on: one for each hex digit of a place.
    static constexpr char firstLetter = 'g';
    static constexpr int bitsPerLetter = 4;
    static constexpr int letterCount = 1 << bitsPerLetter;
    static constexpr int wordLength = 16;
    static constexpr int placeLength = 8;

    QString marker(int place) const
    {
        QString text = m_word;
        for (int shift = (placeLength - 1) * bitsPerLetter; shift >= 0; shift -= bitsPerLetter)
            text += QLatin1Char(char(firstLetter + ((place >> shift) & (letterCount - 1))));
        return text;
    }

    int placeAt(const QString& text, int at) const
    {
        const int start = at + m_word.size();
        if (text.size() < start + placeLength)
            return -1;
        qint64 place = 0;
        for (int i = start; i < start + placeLength; ++i) {
            const int digit = text.at(i).unicode() - firstLetter;
            if (digit < 0 || digit >= letterCount)
                return -1;
            place = (place << bitsPerLetter) | digit;
        }
        return place < m_places.size() ? int(place) : -1;
    }

    const QByteArray& m_data;
    QVector<int> m_places;
    QString m_word;
};

// Empty when there is no temporary folder (QDir::tempPath() is empty then).
QString temporaryFileName()
{
    const QString folder = QDir::tempPath();
    return folder.isEmpty() ? QString() : folder + temporaryFileTemplate;
}

// QSettings' own reading of the data.
bool parseIni(const QByteArray& data, QSettings::SettingsMap* values)
{
    const QString fileName = temporaryFileName();
    if (fileName.isEmpty())
        return false;
    QTemporaryFile file(fileName);
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return false;
    // Lines that QSettings cannot read it leaves out, as it does in its own format.
    const QSettings settings(file.fileName(), QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        if (settings.contains(key))
            values->insert(key, settings.value(key));
    }
    return true;
}

// QSettings' own writing of the values.
bool serializeIni(const QSettings::SettingsMap& values, QByteArray* data)
{
    const QString fileName = temporaryFileName();
    if (fileName.isEmpty())
        return false;
    QTemporaryFile file(fileName);
    if (!file.open())
        return false;
    file.close();
    {
        QSettings settings(file.fileName(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    QFile written(file.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return false;
    *data = written.readAll();
    return written.error() == QFileDevice::NoError;
}

QStringList textsOf(const QVariant& value)
{
    if (value.userType() == QMetaType::QString)
        return { value.toString() };
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList();
    return {};
}

bool startsWithMarker(const Markers& markers, const QVariant& value)
{
    const QVariantList items = value.userType() == QMetaType::QVariantList ? value.toList() : QVariantList { value };
    for (const QVariant& item : items) {
        for (const QString& text : textsOf(item)) {
            if (markers.leadingPlace(text) >= 0)
                return true;
        }
    }
    return false;
}

bool readChecked(const QByteArray& data, QSettings::SettingsMap* values)
{
    const Markers markers(data);
    // First every place is marked. No text starts as a typed value then, and QSettings returns each one as it is
    // stored, led by the marker of the place where it begins.
    QSettings::SettingsMap texts;
    if (!parseIni(markers.markedData([](int) { return true; }), &texts))
        return false;
    QSet<int> seen;
    QSet<int> unsafe;
    for (const QVariant& value : qAsConst(texts)) {
        for (const QString& text : textsOf(value)) {
            const int place = markers.leadingPlace(text);
            if (place < 0)
                continue;
            if (!readsSafely(markers.withoutMarkers(text, &seen)))
                unsafe.insert(place);
        }
    }
    // Then a place stays unmarked only when it was seen within a text that reads safely: an unsafe text keeps the
    // marker at its start, which makes it a plain text, and so does every text that the first reading did not
    // return (a line that a later one of the same key hides, a key that cannot be looked up).
    QSettings::SettingsMap read;
    if (!parseIni(
            markers.markedData([&](int place) { return !seen.contains(place) || unsafe.contains(place); }), &read))
        return false;
    for (auto it = read.cbegin(); it != read.cend(); ++it) {
        if (!startsWithMarker(markers, it.value()))
            values->insert(markers.withoutMarkers(it.key()), it.value());
    }
    return true;
}

// The files whose last reading in this process failed: QSettings then holds none of their values, and writing
// its values over the file would lose the rest.
struct FailedReadings
{
    QMutex mutex;
    QSet<QString> fileNames;
};

FailedReadings& failedReadings()
{
    static FailedReadings readings;
    return readings;
}

QString fileNameOf(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

bool readFile(QIODevice& device, QSettings::SettingsMap& values)
{
    const QString fileName = fileNameOf(device);
    const bool read = readChecked(device.readAll(), &values);
    FailedReadings& failed = failedReadings();
    const QMutexLocker locker(&failed.mutex);
    if (read) {
        failed.fileNames.remove(fileName);
    } else {
        failed.fileNames.insert(fileName);
        qWarning("Cannot read settings file %s: no file can be written in the temporary folder %s",
            qUtf8Printable(fileName),
            qUtf8Printable(QDir::tempPath()));
    }
    return read;
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& values)
{
    const QString fileName = fileNameOf(device);
    const QFileInfo current(fileName);
    if (current.size() > 0 && EarlierCheckedIniFormat::lastReadFailed(fileName))
        return false;
    QByteArray data;
    if (!serializeIni(values, &data))
        return false;
    if (current.exists() && current.size() == data.size())
        data += '\n';
    if (device.write(data) != data.size())
        return false;
    // A changed size alone can come back: two writes within one tick of the clock can leave the size an open
    // QSettings last saw, and it would then merge its next write into values it never re-read. So the new file
    // is also strictly younger, by QSettings' millisecond, than the one it replaces.
    struct stat replaced
    {
    };
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (file && file->flush() && ::stat(QFile::encodeName(fileName).constData(), &replaced) == 0) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        timespec later = replaced.st_mtim;
        later.tv_nsec += 1000000;
        if (later.tv_nsec >= 1000000000) {
            later.tv_sec += 1;
            later.tv_nsec -= 1000000000;
        }
        const bool nowIsLater = now.tv_sec > later.tv_sec || (now.tv_sec == later.tv_sec && now.tv_nsec >= later.tv_nsec);
        const timespec times[2] = { { 0, UTIME_OMIT }, nowIsLater ? now : later };
        ::futimens(file->handle(), times);
    }
    return true;
}

}

QSettings::Format EarlierCheckedIniFormat::format()
{
    static const QSettings::Format registered
        = QSettings::registerFormat(QStringLiteral("ini"), readFile, writeFile, Qt::CaseSensitive);
    return registered;
}

bool EarlierCheckedIniFormat::lastReadFailed(const QString& fileName)
{
    FailedReadings& failed = failedReadings();
    const QMutexLocker locker(&failed.mutex);
    return failed.fileNames.contains(QFileInfo(fileName).absoluteFilePath());
}
