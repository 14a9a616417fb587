#pragma once

#include <QByteArray>
#include <QString>

namespace talvo::testing {

// An appcast with the given items.
inline QByteArray feedWith(const QString& items)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                           "<channel><title>Talvo</title>")
        + items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

// One release with its notes (HTML, in CDATA as feeds write them).
inline QString item(const QString& version, const QString& url = QStringLiteral("https://example.org/Talvo.msix"),
    const QString& notes = QStringLiteral("<p>Fixes</p>"))
{
    return QStringLiteral("<item><title>Talvo %1</title><sparkle:version>%1</sparkle:version>"
                          "<description><![CDATA[%3]]></description>"
                          "<enclosure url=\"%2\" sparkle:version=\"%1\" type=\"application/octet-stream\"/></item>")
        .arg(version, url, notes);
}

} // namespace talvo::testing
