#include "shared/logging/NDC.h"

#include "shared/logging/ObjectLogContext.h"

#include <log4cxx/ndc.h>

namespace Logging {

NDC::NDC(const QString& text)
{
    push(text);
}

NDC::~NDC()
{
    if (m_pushed)
        log4cxx::NDC::pop();
}

void NDC::push(const QString& text)
{
    if (text.isEmpty())
        return;
    ensureInitialized();
    log4cxx::NDC::push(text.toStdString());
    m_pushed = true;
}

ObjectNDC::ObjectNDC(ObjectLogContext& context)
    : m_context(context)
{
    QMutexLocker lock(&m_context.m_mutex);
    if (!m_context.m_pushed) {
        push(m_context.m_ndcText);
        m_context.m_pushed = true;
        m_ownsContext = true;
    }
}

ObjectNDC::~ObjectNDC()
{
    // Only the outermost one gives the object free again: an inner one ending must not let the next one push
    // the text a second time while the outer one still has it on the stack.
    if (!m_ownsContext)
        return;
    QMutexLocker lock(&m_context.m_mutex);
    m_context.m_pushed = false;
}

}
