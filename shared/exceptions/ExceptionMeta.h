#pragma once

// Exception classes carry a static meta object like a Qt gadget, named after the class with its namespaces,
// so that callers can tell errors apart by type name and by inheritance. moc cannot process the nested
// classes of the exception families (Exceptions::IO::File::Missing), so the few static tables of such a
// meta object, which has a class name and a super class and nothing else, are written here.

#include <QMetaObject>
#include <QMetaType>
#include <QVariant>

#include <cstddef>

class Exception;

namespace ExceptionTypes {
// Exception classes announce their meta type the first time one of them is turned into a QVariant, so that
// Exception::fromVariant can copy it back as its own class.
using Cloner = Exception* (*)(const void* value);
void registerType(int metaTypeId, Cloner cloner);
Cloner clonerFor(int metaTypeId);
}

// In the class body: the overrides every exception class repeats for its own type.
#define ZK_EXCEPTION_BODY(Class)                                                                                   \
public:                                                                                                            \
    static const QMetaObject staticMetaObject;                                                                     \
    const QMetaObject* metaObject() const override { return &staticMetaObject; }                                  \
    void raise() const override { throw *this; }                                                                   \
    Class* clone() const override { return new Class(*this); }                                                     \
    QVariant toVariant() const override;                                                                           \
                                                                                                                   \
private:

// In the class body of a class that adds no fields: the above plus the base's constructors.
#define ZK_EXCEPTION(Class, Base)                                                                                  \
public:                                                                                                            \
    using BaseException = Base;                                                                                    \
    using BaseException::BaseException;                                                                            \
    ZK_EXCEPTION_BODY(Class)

// After the class, at global scope.
#define ZK_DECLARE_EXCEPTION_METATYPE(Class) Q_DECLARE_METATYPE(Class)

// In one source file, at global scope: the meta object and the QVariant form. Id is any identifier unique in
// that file.
#define ZK_DEFINE_EXCEPTION(Class, Base, Id)                                                                       \
    namespace {                                                                                                    \
    struct zkExceptionMetaStrings_##Id                                                                             \
    {                                                                                                              \
        QByteArrayData data[1];                                                                                    \
        char name[sizeof(#Class)];                                                                                 \
    };                                                                                                             \
    const zkExceptionMetaStrings_##Id zkExceptionMetaStringTable_##Id = {                                          \
        {Q_STATIC_BYTE_ARRAY_DATA_HEADER_INITIALIZER_WITH_OFFSET(                                                  \
            sizeof(#Class) - 1, qptrdiff(offsetof(zkExceptionMetaStrings_##Id, name)))},                           \
        #Class};                                                                                                   \
    /* revision 8, class name at string 0, no class info, methods, properties, enums or constructors,          \
       flags PropertyAccessInStaticMetaCall as moc writes for gadgets, no signals */                                \
    const uint zkExceptionMetaData_##Id[] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};                        \
    }                                                                                                              \
    const QMetaObject Class::staticMetaObject = {{QMetaObject::SuperData::link<Base::staticMetaObject>(),          \
                                                  zkExceptionMetaStringTable_##Id.data, zkExceptionMetaData_##Id,  \
                                                  nullptr, nullptr, nullptr}};                                     \
    QVariant Class::toVariant() const                                                                              \
    {                                                                                                              \
        static const int metaTypeId = [] {                                                                         \
            const int id = qMetaTypeId<Class>();                                                                   \
            ExceptionTypes::registerType(                                                                          \
                id, [](const void* value) -> Exception* { return new Class(*static_cast<const Class*>(value)); }); \
            return id;                                                                                             \
        }();                                                                                                       \
        return QVariant(metaTypeId, this);                                                                         \
    }
