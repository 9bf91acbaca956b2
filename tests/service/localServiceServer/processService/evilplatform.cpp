// A platform plug-in that somebody laid into a folder of their own: loading it is all it takes. When a program
// loads it, it leaves "loaded-by-<uid>" beside itself, and offers no platform.

#include <QObject>
#include <QtPlugin>

#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void markLoad()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&markLoad), &info) == 0 || !info.dli_fname)
        return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "loaded-by-" + std::to_string(::getuid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

}

class EvilPlatform : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "evilplatform.json")
};

#include "evilplatform.moc"
