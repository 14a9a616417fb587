#pragma once

#include "error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace talvo {

// A feed that cannot be read, does not parse, or announces a release we cannot offer.
class UpdateFeedError : public Error {
public:
    using Error::Error;
};

// One release of the update feed (an RSS item with the Sparkle extensions).
struct AppcastRelease {
    QString title;
    QString version; // the version users see: the short version text, else the version
    QString notes; // plain text made from the item's HTML description
    QUrl downloadUrl; // http or https only
    QString pubDate;

    bool operator==(const AppcastRelease&) const = default;
};

// The newest release the feed lists; absent when it lists none. Throws UpdateFeedError with the reason
// when the document is not a well-formed appcast.
std::optional<AppcastRelease> parseAppcast(const QByteArray& xml);

// Compares dotted versions part by part as numbers ("1.10" > "1.9", "1.2" == "1.2.0"); a part with a
// suffix ("1.2.0-beta1") sorts before the same part without one. Negative, zero or positive like
// strcmp. Throws UpdateFeedError for a text that is no version.
int compareVersions(const QString& a, const QString& b);

} // namespace talvo
