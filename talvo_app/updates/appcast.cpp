#include "appcast.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>

#include <vector>

namespace talvo {

namespace {

const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

[[noreturn]] void malformed(const QString& reason)
{
    throw UpdateFeedError(QStringLiteral("The update feed is malformed: ") + reason);
}

struct VersionPart {
    qulonglong number = 0;
    QString suffix;
};

std::vector<VersionPart> parseVersion(const QString& text)
{
    static const QRegularExpression part(QStringLiteral("^(\\d{1,18})([-+~]?[0-9A-Za-z.+~-]*)$"));
    const QString trimmed = text.trimmed();
    // Only the numeric dotted prefix is compared part by part; what follows the first non-numeric part
    // belongs to that part's suffix.
    std::vector<VersionPart> parts;
    const QStringList pieces = trimmed.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto match = part.match(pieces[i]);
        if (!match.hasMatch())
            throw UpdateFeedError(QStringLiteral("\"%1\" is not a version").arg(text));
        VersionPart p { match.captured(1).toULongLong(), match.captured(2) };
        if (!p.suffix.isEmpty()) {
            const QStringList rest = pieces.mid(i + 1);
            if (!rest.isEmpty())
                p.suffix += QLatin1Char('.') + rest.join(QLatin1Char('.'));
            parts.push_back(p);
            break;
        }
        parts.push_back(p);
    }
    return parts;
}

struct Item {
    QString title;
    QString version;
    QString shortVersion;
    QString description;
    QString pubDate;
    QString enclosureUrl;
    QString link;
};

Item readItem(QXmlStreamReader& xml)
{
    Item item;
    while (xml.readNextStartElement()) {
        const bool sparkle = xml.namespaceUri() == kSparkleNamespace;
        const auto name = xml.name();
        if (!sparkle && xml.namespaceUri().isEmpty() && name == u"title") {
            item.title = xml.readElementText().trimmed();
        } else if (!sparkle && name == u"description") {
            // Feeds put the HTML in CDATA; unescaped XHTML children are taken as well.
            item.description = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (!sparkle && name == u"pubDate") {
            item.pubDate = xml.readElementText().trimmed();
        } else if (!sparkle && name == u"link") {
            item.link = xml.readElementText().trimmed();
        } else if (sparkle && name == u"version") {
            item.version = xml.readElementText().trimmed();
        } else if (sparkle && name == u"shortVersionString") {
            item.shortVersion = xml.readElementText().trimmed();
        } else if (!sparkle && name == u"enclosure") {
            const auto attributes = xml.attributes();
            item.enclosureUrl = attributes.value(QStringLiteral("url")).toString().trimmed();
            if (item.version.isEmpty())
                item.version = attributes.value(kSparkleNamespace, QStringLiteral("version")).toString().trimmed();
            if (item.shortVersion.isEmpty())
                item.shortVersion
                    = attributes.value(kSparkleNamespace, QStringLiteral("shortVersionString")).toString().trimmed();
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

AppcastRelease toRelease(const Item& item, int index)
{
    const QString label
        = item.title.isEmpty() ? QStringLiteral("item %1").arg(index) : QStringLiteral("\"%1\"").arg(item.title);
    AppcastRelease release;
    release.title = item.title;
    // The build-number style sparkle:version is only used when no version for people is given.
    release.version = item.shortVersion.isEmpty() ? item.version : item.shortVersion;
    if (release.version.isEmpty())
        malformed(label + QStringLiteral(" has no version"));
    try {
        parseVersion(release.version);
    } catch (const UpdateFeedError& e) {
        malformed(label + QStringLiteral(": ") + e.text());
    }
    // The address is opened in the browser: only web addresses, never files or other schemes.
    const QUrl url(item.enclosureUrl.isEmpty() ? item.link : item.enclosureUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        malformed(label + QStringLiteral(" has no http(s) download address"));
    release.downloadUrl = url;
    release.notes = QTextDocumentFragment::fromHtml(item.description).toPlainText().trimmed();
    release.pubDate = item.pubDate;
    return release;
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    const size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        const VersionPart l = i < left.size() ? left[i] : VersionPart {};
        const VersionPart r = i < right.size() ? right[i] : VersionPart {};
        if (l.number != r.number)
            return l.number < r.number ? -1 : 1;
        if (l.suffix != r.suffix) {
            if (l.suffix.isEmpty())
                return 1;
            if (r.suffix.isEmpty())
                return -1;
            return l.suffix < r.suffix ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastRelease> parseAppcast(const QByteArray& document)
{
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement())
        malformed(QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
    if (xml.name() != u"rss")
        malformed(QStringLiteral("expected <rss>, found <%1>").arg(xml.name()));

    std::optional<AppcastRelease> newest;
    bool sawChannel = false;
    int index = 0;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            const Item item = readItem(xml);
            if (xml.hasError())
                break;
            AppcastRelease release = toRelease(item, ++index);
            if (!newest || compareVersions(release.version, newest->version) > 0)
                newest = std::move(release);
        }
    }
    // Reading on to the end also catches damage after the last item.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError())
        malformed(QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
    if (!sawChannel)
        malformed(QStringLiteral("no <channel>"));
    return newest;
}

} // namespace talvo
