#pragma once

#include "service/serviceFrame/ServiceBase.h"

#include <memory>

namespace ServiceFrame {

// A service whose program runs an application of the given class (QCoreApplication or a subclass).
template <typename Application> class Service : public ServiceBase
{
public:
    using ServiceBase::ServiceBase;
    // The application goes last, after the subclass has destroyed its own objects.
    ~Service() override = default;

protected:
    Application* application() const { return m_application.get(); }

    void createApplication(int& argc, char** argv) override { m_application.reset(new Application(argc, argv)); }
    int executeApplication() override { return Application::exec(); }
    void exitApplication(int code) override { Application::exit(code); }

private:
    std::unique_ptr<Application> m_application;
};

}
