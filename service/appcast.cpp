/*
 * Builds the update feed as one concatenated XML string and formats the current time for its date
 * field. The two functions share no state: the date comes in as an argument, so building the feed
 * never reads the clock.
 */
#include "service/appcast.h"

#include "service/sign_on_page.h"

#include <ctime>

namespace talvo::service {

std::string rssDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    // Fixed English names, so the result does not change with the process locale as strftime's
    // would.
    static const char* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900, so weekday 2, day 5, month 2, year 124 at
    // 07:08:09 gives "Tue, 05 Mar 2024 07:08:09 +0000".
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
        months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string appcastXml(const std::string& version, const std::string& baseUrl, const std::string& pubDate)
{
    const std::string v = htmlEscape(version);
    // The version is percent-encoded first, as part of a path; escaping comes second and covers
    // the whole URL, because it lands in an XML attribute. The path brings its own leading slash,
    // so baseUrl is passed without a trailing one.
    const std::string url = htmlEscape(baseUrl + "/releases/download/Talvo-" + percentEncode(version) + ".msix");
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "  <channel>\n"
           "    <title>Talvo</title>\n"
           "    <description>Talvo updates for Windows</description>\n"
           "    <language>en</language>\n"
           "    <item>\n"
           "      <title>Talvo "
        + v
        + "</title>\n"
          "      <sparkle:version>"
        + v
        + "</sparkle:version>\n"
          "      <sparkle:shortVersionString>"
        + v
        + "</sparkle:shortVersionString>\n"
          "      <description><![CDATA[<h2>Talvo "
        + v
        + "</h2><p>Improvements and fixes.</p>]]></description>\n"
          "      <pubDate>"
        + pubDate
        + "</pubDate>\n"
          "      <enclosure url=\""
        + url + "\" sparkle:version=\"" + v
        + "\" sparkle:os=\"windows\" length=\"0\" type=\"application/octet-stream\"/>\n"
          "    </item>\n"
          "  </channel>\n"
          "</rss>\n";
}

} // namespace talvo::service
