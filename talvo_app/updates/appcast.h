#pragma once

#include "pemra_utils/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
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

// What reading one feed may cost. A feed is a few kilobytes; these stop a hostile one from holding a
// thread or memory, whatever the download cap let through.
struct AppcastLimits {
    // Characters of text and attribute values taken from the document.
    qsizetype maxTextCharacters = 8 * 1024 * 1024;
    // Element nesting inside one item; an item nested deeper is skipped.
    int maxDepth = 256;
    // Plain text kept of one release's notes; longer notes end with "…".
    qsizetype maxNotesCharacters = 16 * 1024;
    std::chrono::milliseconds maxTime { 5000 };
};

// Which items of the feed are for us.
struct AppcastOptions {
    // The feed is the Windows package's: items (enclosures) marked for another system are not ours.
    QString os = QStringLiteral("windows");
    // "x64", "x86" or "arm64": enclosures marked "windows-<arch>" for another processor are not ours.
    QString architecture = hostArchitecture();
    // Channels the user chose besides the default one; items of any other channel are ignored.
    QStringList channels;
    AppcastLimits limits;

    static QString hostArchitecture();
};

// The newest release the feed offers us; absent when it offers none. Items for another system or
// channel are ignored; an item that cannot be read (no version, no web address, nested too deep) is
// skipped and its reason added to `skipped`. Throws UpdateFeedError with the reason when the document is
// not a well-formed appcast, declares entities, exceeds a limit, or when every item was unreadable.
std::optional<AppcastRelease> parseAppcast(
    const QByteArray& xml, const AppcastOptions& options = {}, QStringList* skipped = nullptr);

// A version as feeds write it, read leniently: a leading "v" goes ("v1.4.43" → "1.4.43"), pre-release
// words stay ("2.0 beta", "1.4.43-rc1"), anything after them goes ("3.0 (see our site)" → "3.0").
// Empty when the text does not start with a number.
QString readVersion(const QString& text);

// Compares versions the way Sparkle does: runs of digits compare as numbers, other runs as text, and a
// text part sorts before a number or period at the same place, so pre-releases come before their
// release ("1.5b3" < "1.5", "1.4.43-rc1" < "1.4.43", "2.0 beta" < "2.0"); missing number parts count as
// zero ("1.2" == "1.2.0"). Negative, zero or positive like strcmp. Throws UpdateFeedError for a text that
// readVersion rejects.
int compareVersions(const QString& a, const QString& b);

// Plain text of release notes written in HTML, in time linear in the input: blocks and line breaks
// become lines, list items get a bullet, scripts, styles, stylesheet links and images leave no text,
// entities are decoded. At most `maxCharacters` characters.
QString notesToPlainText(const QString& html, qsizetype maxCharacters);

} // namespace talvo
