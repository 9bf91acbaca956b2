/*
 * Turns failure reasons into their key texts.
 */
#include "client/modules/patching/FailureReason.h"

#include <QMetaEnum>

QString FailureReason::toString(Reason reason)
{
    // Looked up by the enum's name; renaming an enumerator changes the returned text.
    const QMetaEnum enumeration = staticMetaObject.enumerator(staticMetaObject.indexOfEnumerator("Reason"));
    return QString::fromLatin1(enumeration.valueToKeys(reason));
}

#include "moc_FailureReason.cpp"
