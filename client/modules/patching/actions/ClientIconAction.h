#pragma once

#include "client/modules/patching/actions/CreateFileAction.h"

namespace Modules::Patching {

// Fetches the game's client icon from the URL the platform's product data gives. The icon has no size or
// checksum in any manifest, so the URL it came from is kept beside it: an icon already fetched from the same URL
// is kept without a download.
class ClientIconAction : public CreateFileAction
{
    Q_OBJECT
public:
    // No icon is larger; a server that sends more is cut off.
    static constexpr qint64 maximumIconBytes = 16 * 1024 * 1024;
    // Appended to the icon's path for the file that holds its source URL.
    static const QString sourceSuffix;

    explicit ClientIconAction(QObject* parent = nullptr);

protected:
    KeepTest keepTest() const override;
    void onFileDownloaded(const QString& path) override;
};

}
