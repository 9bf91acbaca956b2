#include "client/modules/patching/actions/ConfinedPath.h"

#include "shared/utils/FileUtils.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace Modules::Patching {

namespace {

QString refuse(QString* refusal, const QString& reason)
{
    if (refusal)
        *refusal = reason;
    return QString();
}

bool isAbsolute(const QString& path)
{
    // A drive letter counts too: "C:" would otherwise become a folder of that name inside the game.
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || driveLetter.match(path).hasMatch();
}

}

QStringList ConfinedPath::components(const QString& relativePath, QString* refusal)
{
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (isAbsolute(path)) {
        refuse(refusal, QStringLiteral("the path is absolute"));
        return {};
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        refuse(refusal, QStringLiteral("the path names the game folder itself"));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            refuse(refusal, QStringLiteral("the path steps through \"%1\"").arg(part));
            return {};
        }
    }
    return parts;
}

QString ConfinedPath::resolve(const QString& rootFolder, const QString& relativePath, QString* refusal)
{
    const QStringList components = ConfinedPath::components(relativePath, refusal);
    if (components.isEmpty())
        return QString();

    const QString root = FileUtils::resolvedPath(rootFolder);
    if (root.isEmpty())
        return refuse(refusal, QStringLiteral("the game folder cannot be resolved"));
    QString resolved = root == QLatin1String("/") ? QString() : root;
    bool existing = true;
    for (const QString& component : components) {
        resolved += QLatin1Char('/') + component;
        if (!existing)
            continue;
        const QFileInfo info(resolved);
        if (info.isSymLink())
            return refuse(refusal, QStringLiteral("\"%1\" is a symbolic link").arg(component));
        // Below a missing folder nothing exists, so nothing further can be a link yet.
        existing = info.exists();
    }
    return resolved;
}

}
