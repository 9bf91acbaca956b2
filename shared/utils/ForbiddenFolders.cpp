#include "shared/utils/ForbiddenFolders.h"

#include "shared/platform/ExecutablePath.h"
#include "shared/utils/FileUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The folders of the operating system: nothing at or below them is ever a program's to install into or
// remove. The root folder itself is judged exactly (see the forbidden directories), or it would forbid
// everything.
const QStringList systemTrees = {
    QStringLiteral("/bin"),
    QStringLiteral("/boot"),
    QStringLiteral("/dev"),
    QStringLiteral("/etc"),
    QStringLiteral("/lib"),
    QStringLiteral("/lib32"),
    QStringLiteral("/lib64"),
    QStringLiteral("/libx32"),
    QStringLiteral("/proc"),
    QStringLiteral("/root"),
    QStringLiteral("/run"),
    QStringLiteral("/sbin"),
    QStringLiteral("/sys"),
    QStringLiteral("/usr"),
    QStringLiteral("/var"),
};
const QString systemLibraryPattern = QStringLiteral("lib*");
const QString rootFolder = QStringLiteral("/");
const QString homesFolder = QStringLiteral("/home");
// Where programs of their own are installed, like the program files folders elsewhere: the folder itself is
// not a target, a new folder inside it is.
const QString optionalProgramsFolder = QStringLiteral("/opt");

// The desktop's default folders of a user (XDG base and user directories).
const QString defaultDocuments = QStringLiteral("Documents");
const QString defaultDownloads = QStringLiteral("Downloads");
const QString defaultMusic = QStringLiteral("Music");
const QString defaultPictures = QStringLiteral("Pictures");
const QString defaultMovies = QStringLiteral("Videos");
const QString defaultData = QStringLiteral(".local/share");
const QString defaultApplications = QStringLiteral(".local/share/applications");
const QString defaultCache = QStringLiteral(".cache");
const QString sharedTemp = QStringLiteral("/tmp");

// A list entry: the path as the kernel resolves it (canonical where it exists), so that a folder that does not
// exist yet is still recognised once a path leads into it.
QString entryPath(const QString& path)
{
    return path.isEmpty() ? QString() : FileUtils::resolvedPath(path);
}

void appendEntry(QStringList& list, const QString& entry)
{
    if (!entry.isEmpty() && !list.contains(entry))
        list << entry;
}

}

ForbiddenFolders::ForbiddenFolders(const Places& places)
{
    const QString home = entryPath(places.home);
    // A folder of the user's desktop set to the home folder itself counts as not configured (as the desktop
    // treats it), or the whole home folder would be forbidden.
    const auto userFolder = [&home](const QString& path) {
        const QString entry = entryPath(path);
        return entry == home ? QString() : entry;
    };

    appendEntry(m_exempt, entryPath(places.data));
    appendEntry(m_exempt, entryPath(places.cache));
    appendEntry(m_exempt, entryPath(places.temp));

    QStringList systemFolders = systemTrees;
    for (const QString& name : QDir(rootFolder).entryList({ systemLibraryPattern }, QDir::Dirs | QDir::NoDotAndDotDot))
        systemFolders << rootFolder + name;
    for (const QString& folder : qAsConst(systemFolders))
        appendEntry(m_trees, entryPath(folder));
    for (const QString& folder : { places.music, places.pictures, places.movies, places.applications })
        appendEntry(m_trees, userFolder(folder));

    appendEntry(m_directories, entryPath(places.programFolder));
    appendEntry(m_directories, entryPath(homesFolder));
    if (!places.home.isEmpty())
        appendEntry(m_directories, entryPath(QFileInfo(places.home).absolutePath()));
    appendEntry(m_directories, rootFolder);
    appendEntry(m_directories, entryPath(optionalProgramsFolder));
    appendEntry(m_directories, userFolder(places.documents));
    appendEntry(m_directories, userFolder(places.downloads));
    // The home folder and the exempt folders hold the user's own things: only new folders below them may be
    // installed into or removed.
    appendEntry(m_directories, home);
    for (const QString& exempt : qAsConst(m_exempt))
        appendEntry(m_directories, exempt);
}

ForbiddenFolders::Places ForbiddenFolders::currentUserPlaces()
{
    Places places;
    places.home = QDir::homePath();
    places.programFolder
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : ExecutablePath::currentDirectory();
    places.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    places.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    places.music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    places.pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    places.movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    places.applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    places.data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    places.cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    places.temp = QDir::tempPath();
    return places;
}

ForbiddenFolders::Places ForbiddenFolders::defaultPlaces(const QString& home)
{
    Places places;
    places.programFolder
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : ExecutablePath::currentDirectory();
    places.temp = sharedTemp;
    if (home.isEmpty())
        return places;
    const QDir homeDir(home);
    places.home = home;
    places.documents = homeDir.filePath(defaultDocuments);
    places.downloads = homeDir.filePath(defaultDownloads);
    places.music = homeDir.filePath(defaultMusic);
    places.pictures = homeDir.filePath(defaultPictures);
    places.movies = homeDir.filePath(defaultMovies);
    places.applications = homeDir.filePath(defaultApplications);
    places.data = homeDir.filePath(defaultData);
    places.cache = homeDir.filePath(defaultCache);
    return places;
}

bool ForbiddenFolders::isAtOrBelow(const QString& path, const QString& folder)
{
    if (!path.startsWith(folder))
        return false;
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
        || path.at(folder.size()) == QLatin1Char('/');
}

ForbiddenFolders::Verdict ForbiddenFolders::judge(const QString& path) const
{
    // Judged is where the path leads, not its text: a cleaned path has dropped each ".." with the name before
    // it, while the kernel takes ".." after following a link ("games/link/../x" leaves the folder the link
    // points into). So the path as given, with every link on the way followed.
    const QString candidate
        = FileUtils::resolvedPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    if (candidate.isEmpty())
        return Unresolvable;
    if (!m_exempt.contains(candidate)) {
        for (const QString& tree : m_trees) {
            if (isAtOrBelow(candidate, tree))
                return ForbiddenTree;
        }
    }
    if (m_directories.contains(candidate))
        return ForbiddenDirectory;
    return Allowed;
}
