#pragma once

#include <QString>
#include <QStringList>

// The folders a program may never install into or remove, for one user, from three lists:
//   - forbidden trees: nothing at or below them may be used: the system folders (/bin, /boot, /dev, /etc,
//     /lib*, /proc, /root, /run, /sbin, /sys, /usr, /var) and the user's music, pictures, videos and
//     application-menu folders;
//   - forbidden directories: the folder itself may not be used, a new folder inside it may: the root folder,
//     the folder of the users' homes, the home folder, /opt, the program's folder, the documents and
//     downloads folders, and the exempt folders themselves;
//   - exempt folders: the user's data, cache and temporary folders, which are never judged by the trees even
//     where a tree holds them.
// A path is judged by where the kernel leads it (FileUtils::resolvedPath: every symbolic link on the way followed,
// a dangling one too, ".." taken after it; ".." in the part that does not exist yet steps back in the text), and
// compared as the file system compares names: case-sensitively, a tree by whole path components. A path whose
// links loop cannot be judged.
//
// The client judges for its own user; the launcher service, running as root, judges for the user who called it.
class ForbiddenFolders
{
public:
    // The user's folders the lists are built from; an empty one is not configured.
    struct Places
    {
        QString home;
        QString programFolder;
        QString documents;
        QString downloads;
        QString music;
        QString pictures;
        QString movies;
        QString applications;
        QString data;
        QString cache;
        QString temp;
    };

    enum Verdict {
        Allowed,
        // The folder itself is forbidden.
        ForbiddenDirectory,
        // The folder lies at or below a forbidden tree.
        ForbiddenTree,
        // The links on the way loop or cannot be read.
        Unresolvable,
    };

    explicit ForbiddenFolders(const Places& places);

    // This process's user, from its environment (QStandardPaths, the home and temporary folders) and its own
    // program folder.
    static Places currentUserPlaces();
    // Another user with the given home folder, whose environment this process cannot see: the desktop's default
    // folders below that home, the shared temporary folder, and this program's folder.
    static Places defaultPlaces(const QString& home);

    const QStringList& trees() const { return m_trees; }
    const QStringList& directories() const { return m_directories; }
    const QStringList& exempt() const { return m_exempt; }

    // The path as given (relative ones to the current folder).
    Verdict judge(const QString& path) const;

    // Whether the path is the folder or lies below it, by whole components: "/etcetera" is not in "/etc".
    static bool isAtOrBelow(const QString& path, const QString& folder);

private:
    QStringList m_trees;
    QStringList m_directories;
    QStringList m_exempt;
};
