#pragma once

#include <QString>

namespace Logging {

class ObjectLogContext;

// Pushes a text on the nested diagnostic context for its own lifetime (nothing when the text is empty).
class NDC
{
public:
    explicit NDC(const QString& text);
    virtual ~NDC();
    NDC(const NDC&) = delete;
    NDC& operator=(const NDC&) = delete;

protected:
    NDC() = default;
    void push(const QString& text);

    bool m_pushed = false;
};

// Pushes an object's NDC text while no other ObjectNDC of the same object has it on the stack; the outermost one
// holds the object until it ends, so nesting them never pushes the text twice.
class ObjectNDC : public NDC
{
public:
    explicit ObjectNDC(ObjectLogContext& context);
    ~ObjectNDC() override;

private:
    ObjectLogContext& m_context;
    // This one found the object free and marked it; the nested ones leave the mark alone.
    bool m_ownsContext = false;
};

}
