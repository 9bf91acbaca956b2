#pragma once

#include "client/modules/update/UpdateInfo.h"

#include <QString>
#include <QVariantMap>

// The update decision on "clientversioninfo.json": the client program first, the web UI package only when the
// program stays as it is. Versions compare as VersionNumber does ("2.0" equals "2.0.0", an empty one equals
// "0"). An offered version that is no version text (isVersionText) offers nothing: it would otherwise compare
// as 0 and set every client back.
namespace Update {

// The keys of "clientversioninfo.json".
namespace VersionInfoKey {
extern const QString version;
extern const QString minimumVersionForDelayedUpdate;
extern const QString patch;
extern const QString full;
extern const QString frontend;
extern const QString minVersion;
extern const QString minVersionForDelayedUpdate;
extern const QString url;
extern const QString hash;
extern const QString size;
}

// Dotted parts, each a number of at most nine digits, optionally followed by a suffix of letters, digits, "-", "+"
// and "_" that does not start with a digit ("2.0.37", "2.1.0-beta2").
bool isVersionText(const QString& text);

// Whether the map is a version record the decision can stand on: it offers a client version. A reply that is
// not one (an error page, an empty object) must never look like an offer of version 0.
bool isClientVersionInfo(const QVariantMap& versionInfo);

// Whether the decision names a file that can be fetched and checked: a URL and a hash of 128 hexadecimal digits.
// True for a decision that updates nothing.
bool isApplicable(const UpdateInfo& info);

// The client program's part; leaves the record as it is when the installed version equals the offered one.
void analyzeClientUpdate(UpdateInfo& info, const QVariantMap& versionInfo, const QString& installedVersion);
// The web UI package's part; leaves the record as it is when the stored version equals the offered one.
void analyzeFrontendUpdate(UpdateInfo& info, const QVariantMap& versionInfo, const QString& frontendVersion);
// The whole decision, starting from the default record.
UpdateInfo analyzeClientVersionInfo(
    const QVariantMap& versionInfo, const QString& installedVersion, const QString& frontendVersion);

}
