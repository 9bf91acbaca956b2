#include "shared/utils/VariantSerialization.h"

#include <QMetaType>
#include <QtEndian>

#include <new>

namespace VariantSerialization {

static_assert(streamVersion == 17, "stored values are written with stream version 17");

namespace {

// Qt's reader reserves room for a list by the count that the bytes claim before it reads a single element, so
// damaged bytes could make it allocate without bound. The stored form is walked first: every count must fit in
// the bytes that are left, each element taking at least its smallest stored size, and only the types whose
// stored form is known here pass. Reading then allocates no more than the bytes hold.
class StoredFormCheck
{
public:
    explicit StoredFormCheck(const QByteArray& bytes)
        : m_data(reinterpret_cast<const uchar*>(bytes.constData()))
        , m_size(std::size_t(bytes.size()))
    {
    }

    bool holdsValue() { return variant(0); }

private:
    // A variant's type id and null flag.
    static constexpr std::size_t variantHeaderSize = 5;
    static constexpr std::size_t countSize = 4;
    // Deeper nesting is no value this program stores, and would only run the reader's stack down.
    static constexpr int maxDepth = 64;
    static constexpr quint32 nullLength = 0xffffffff;
    // The bytes of the marker of a time zone of a fixed offset, as Qt stores the text.
    const QByteArray fixedOffsetZoneMarker = [] {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << QStringLiteral("OffsetFromUtc");
        return bytes.mid(int(countSize));
    }();

    bool skip(std::size_t length)
    {
        if (length > m_size - m_position)
            return false;
        m_position += length;
        return true;
    }

    bool number(quint32* value)
    {
        if (countSize > m_size - m_position)
            return false;
        *value = qFromBigEndian<quint32>(m_data + m_position);
        m_position += countSize;
        return true;
    }

    bool byte(quint8* value)
    {
        if (m_position >= m_size)
            return false;
        *value = m_data[m_position++];
        return true;
    }

    // A count of elements that each take at least smallest bytes; false when they cannot all be there.
    bool count(std::size_t smallest, quint32* value)
    {
        return number(value) && std::size_t(*value) <= (m_size - m_position) / smallest;
    }

    // A QString or QByteArray: its length in bytes (all ones for a null one), then the bytes.
    bool block(QByteArray* content = nullptr)
    {
        quint32 length = 0;
        if (!number(&length))
            return false;
        if (length == nullLength)
            return true;
        const std::size_t start = m_position;
        if (!skip(length))
            return false;
        if (content)
            *content = QByteArray(reinterpret_cast<const char*>(m_data + start), int(length));
        return true;
    }

    bool blocks()
    {
        quint32 elements = 0;
        if (!count(countSize, &elements))
            return false;
        for (quint32 i = 0; i < elements; ++i) {
            if (!block())
                return false;
        }
        return true;
    }

    bool variants(int depth, bool keyed)
    {
        quint32 elements = 0;
        if (!count(keyed ? countSize + variantHeaderSize : variantHeaderSize, &elements))
            return false;
        for (quint32 i = 0; i < elements; ++i) {
            if ((keyed && !block()) || !variant(depth + 1))
                return false;
        }
        return true;
    }

    bool dateTime()
    {
        quint8 spec = 0;
        if (!skip(8 + 4) || !byte(&spec))
            return false;
        switch (spec) {
        case Qt::LocalTime:
        case Qt::UTC:
            return true;
        case Qt::OffsetFromUTC:
            return skip(4);
        case Qt::TimeZone: {
            // A time zone is stored by its id; one of a fixed offset follows a marker with its id, offset, name,
            // abbreviation, country and comment.
            QByteArray id;
            if (!block(&id))
                return false;
            if (id != fixedOffsetZoneMarker)
                return true;
            return block() && skip(4) && block() && block() && skip(4) && block();
        }
        default:
            return false;
        }
    }

    bool variant(int depth)
    {
        quint32 type = 0;
        quint8 isNull = 0;
        if (depth > maxDepth || !number(&type) || !byte(&isNull))
            return false;
        switch (type) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return true;
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return skip(1);
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
        case QMetaType::Float: // stored in double precision
        case QMetaType::QDate:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
        case QMetaType::QUuid:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
        case QMetaType::QLocale:
            return block();
        case QMetaType::QStringList:
        case QMetaType::QByteArrayList:
            return blocks();
        case QMetaType::QBitArray: {
            quint32 bits = 0;
            return number(&bits) && skip((std::size_t(bits) + 7) / 8);
        }
        case QMetaType::QDateTime:
            return dateTime();
        case QMetaType::QVariantList:
            return variants(depth, false);
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return variants(depth, true);
        default:
            return false;
        }
    }

    const uchar* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}

QByteArray toByteArray(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << value;
    return bytes;
}

std::optional<QVariant> read(const QByteArray& bytes)
{
    if (!StoredFormCheck(bytes).holdsValue())
        return std::nullopt;
    QDataStream stream(bytes);
    stream.setVersion(streamVersion);
    QVariant value;
    stream >> value;
    // A half-read value is no value: the callers would otherwise take a truncated list or text for the stored
    // one.
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;
    return value;
}

QVariant fromByteArray(const QByteArray& bytes)
{
    return read(bytes).value_or(QVariant());
}

}
