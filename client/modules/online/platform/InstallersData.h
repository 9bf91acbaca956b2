#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace Platform {

// One redistributable installer of the environment's list (a runtime package that games need): where to get it
// and its hash for each processor architecture, how to start it and whether it needs administrator rights.
struct InstallerData
{
    // The architecture numbers the installation scripts hold.
    enum Architecture : int {
        X86 = 1,
        X64 = 2,
    };

    // The URL or hash for X86 or X64; any other number logs an error and gives an empty one.
    QUrl getDownloadUrl(int architecture) const;
    QString getDownloadHash(int architecture) const;

    QString name;
    QUrl x86DownloadUrl;
    QString x86DownloadHash;
    QUrl x64DownloadUrl;
    QString x64DownloadHash;
    QString startParameters;
    bool isAdminPrivilegeRequired = false;
};

// The environment's list of redistributable installers, in ascending order of their names. Every member of the
// list object is one installer; a member that is no object, and every key that is missing or of another type,
// reads as its default.
class InstallersData
{
public:
    InstallersData() = default;
    explicit InstallersData(const QJsonObject& list);

    const QList<InstallerData>& installers() const { return m_installers; }

private:
    QList<InstallerData> m_installers;
};

}

Q_DECLARE_METATYPE(Platform::InstallersData)
