/*
 * Tests the feed reader on three levels: parseAppcast with whole documents, readVersion and
 * compareVersions with single version texts, and notesToPlainText with HTML fragments. Many tests
 * walk a table of cases and name the current one with SCOPED_TRACE, so a failure tells which row
 * broke. Documents are built with the feed fixtures, written out as literals or, for feeds of
 * public projects, read from TALVO_UPDATE_FEEDS_DIR. Two results are kept apart: a feed that is
 * refused throws UpdateFeedError, while an unreadable item is skipped with a reason as long as
 * another item can be read.
 */
#include "talvo_app/updates/appcast.h"
#include "talvo_app/updates/tests/feed_fixtures.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace talvo;
using talvo::testing::feedWith;
using talvo::testing::item;

namespace {

// Turns the expected exception into its text, so that the caller can check the wording. Only
// UpdateFeedError is caught; an exception of another type leaves the helper and fails the test.
QString malformedText(const QByteArray& document, const AppcastOptions& options = {})
{
    try {
        parseAppcast(document, options);
    } catch (const UpdateFeedError& e) {
        return e.text();
    }
    // Reached when nothing was thrown. It lacks the prefix the caller looks for, so a document
    // that parses by mistake becomes a failed expectation.
    return QStringLiteral("<parsed>");
}

QByteArray feedFile(const char* name)
{
    QFile file(QStringLiteral(TALVO_UPDATE_FEEDS_DIR "/") + QString::fromLatin1(name));
    // A fatal ASSERT needs a function returning void, so this marks the test as failed and goes
    // on. The read below then gives an empty document, which does not parse either.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << name;
    return file.readAll();
}

// The highest resident size the process has had so far, not its present one; Linux counts
// ru_maxrss in kilobytes. The value never falls, so the difference between two calls tells how far
// the peak rose in between.
long maxResidentKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(Appcast, VersionsReadLenientlyAndCompareLikeSparkle)
{
    struct Case {
        const char* a;
        const char* b;
        // -1, 0 or 1: the sign the comparison must have, not its exact value.
        int expected;
    };
    // "1.10" beats "1.9" because 10 and 9 compare as numbers; as text the order would be the
    // reverse. The very long versions do not fit a 64-bit integer: if both first parts ended up as
    // the same value, .1 against .9 would decide and give the wrong sign.
    for (const Case& c : { Case { "1.10", "1.9", 1 }, Case { "1.9", "1.10", -1 }, Case { "1.2", "1.2.0", 0 },
             Case { "2.0.0", "1.99.99", 1 }, Case { "0.1.0", "0.1.1", -1 }, Case { "1.2.0-beta1", "1.2.0", -1 },
             Case { "1.2.0-beta2", "1.2.0-beta1", 1 }, Case { "1.2.1-beta1", "1.2.0", 1 }, Case { " 3.0 ", "3", 0 },
             Case { "v1.4.43", "1.4.43", 0 }, Case { "V2.0", "1.9", 1 }, Case { "1.4.43-rc1", "1.4.43", -1 },
             Case { "1.4.43-rc1", "1.4.42", 1 }, Case { "4.0.0-rc1", "4.0.0-beta2", 1 }, Case { "2.0 beta", "2.0", -1 },
             Case { "2.0 beta", "1.9", 1 }, Case { "2.0 beta 2", "2.0 beta", 1 }, Case { "1.5b3", "1.5", -1 },
             Case { "1.2rc1", "1.2.0", -1 }, Case { "1.0.1", "1.0a", 1 }, Case { "10", "9.9.9", 1 },
             Case { "1.007", "1.7", 0 }, Case { "99999999999999999999999.1", "99999999999999999999998.9", 1 },
             Case { "3.0 (Visit abc.com for updates)", "3.0", 0 } }) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Reduces a result of any size to its sign: 7 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.expected);
        // Swapping the arguments must flip the sign, otherwise the newest release could depend on
        // the order of the items.
        const int reverse = compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected);
    }
    // Blanks around the text and a leading "v" go first, and what is left must begin with a digit.
    // "(1.0)" and "SNAPSHOT-214" contain numbers but begin with something else, so they read as
    // empty.
    for (const auto& [written, read] : { std::pair { "v1.4.43", "1.4.43" }, std::pair { " 2.0 beta ", "2.0 beta" },
             std::pair { "1.4.43-rc1", "1.4.43-rc1" }, std::pair { "3.0 (Visit abc.com for updates)", "3.0" },
             std::pair { "abc", "" }, std::pair { "latest", "" }, std::pair { "", "" }, std::pair { "v", "" },
             std::pair { "(1.0)", "" }, std::pair { "SNAPSHOT-214", "" } })
        EXPECT_EQ(readVersion(QString::fromLatin1(written)), QString::fromLatin1(read)) << written;
    // A text that is no version must throw instead of counting as zero, which would make it look
    // like an old release.
    for (const char* bad : { "", "abc", "latest", "(1.0)" })
        EXPECT_THROW(compareVersions(QString::fromLatin1(bad), QStringLiteral("1.0")), UpdateFeedError) << bad;
}

TEST(Appcast, TakesTheNewestReleaseWithItsNotesAndAddress)
{
    // The newest item stands between two older ones, so taking simply the first or the last would
    // fail. Compared as plain text, 1.9.4 would wrongly beat 1.10.0.
    const auto newest = parseAppcast(feedWith(item(QStringLiteral("1.9.4"))
        + item(QStringLiteral("1.10.0"), QStringLiteral("https://example.org/Talvo-1.10.0.msix"),
            QStringLiteral("<h2>Neu</h2><p>Schneller &amp; besser</p>"))
        + item(QStringLiteral("1.2.0"))));
    // Ends the test here when there is no release, because the lines below read through the
    // optional.
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, QStringLiteral("1.10.0"));
    EXPECT_EQ(newest->title, QStringLiteral("Talvo 1.10.0"));
    EXPECT_EQ(newest->downloadUrl, QUrl(QStringLiteral("https://example.org/Talvo-1.10.0.msix")));
    EXPECT_EQ(newest->notes, QStringLiteral("Neu\nSchneller & besser"));

    // the version for people wins over a build number; the enclosure's attributes count as well
    const auto shortVersion = parseAppcast(feedWith(QStringLiteral(
        "<item><sparkle:version>4711</sparkle:version><sparkle:shortVersionString>2.1</sparkle:shortVersionString>"
        "<enclosure url=\"http://h/a\"/></item>"
        "<item><enclosure url=\"http://h/b\" sparkle:version=\"2.0.5\"/></item>")));
    ASSERT_TRUE(shortVersion);
    // Both 4711 and 2.1 are above the 2.0.5 of the other item, so the choice between the two
    // version elements shows in this text and not in which item won.
    EXPECT_EQ(shortVersion->version, QStringLiteral("2.1"));
    EXPECT_EQ(shortVersion->downloadUrl, QUrl(QStringLiteral("http://h/a")));

    // a feed without releases offers nothing
    EXPECT_FALSE(parseAppcast(feedWith({})));
}

// Some documents are no appcast at all. Others are well formed but hold a single unreadable item,
// and then the reason for that item becomes the error of the whole feed.
TEST(Appcast, MalformedFeedsSayWhatIsWrong)
{
    struct Case {
        const char* name;
        QByteArray document;
        const char* expected;
    };
    // In the cut-off case chopped(8) drops the last eight bytes: the item before them is complete,
    // yet a document that is not well formed must offer nothing. An item without a title is named
    // by its position, as in "item 1".
    const std::vector<Case> cases {
        { "an error page", "<html><body>Not found", "expected <rss>, found <html>" },
        { "empty", "", "Premature end of document" },
        { "not XML", "Not found", "(line 1)" },
        { "cut off after an item", feedWith(item(QStringLiteral("2.0"))).chopped(8), "line" },
        { "wrong root", "<feed></feed>", "expected <rss>, found <feed>" },
        { "no channel", "<rss version=\"2.0\"></rss>", "no <channel>" },
        { "item without version",
            feedWith(QStringLiteral("<item><title>X</title><enclosure url=\"http://h/x\"/></item>")),
            "\"X\" has no version" },
        { "version that is none", feedWith(item(QStringLiteral("latest"))), "\"latest\" is not a version" },
        { "file address", feedWith(item(QStringLiteral("2.0"), QStringLiteral("file:///etc/passwd"))),
            "has no http(s) download address" },
        { "no address", feedWith(QStringLiteral("<item><sparkle:version>2.0</sparkle:version></item>")),
            "item 1 has no http(s) download address" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = malformedText(c.document);
        EXPECT_TRUE(text.startsWith(QStringLiteral("The update feed is malformed: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.expected))) << text.toStdString();
    }
}

// Feeds of public projects, each file naming its source, read as the Windows package would.
TEST(Appcast, RealFeeds)
{
    struct Case {
        const char* file;
        QString os = QStringLiteral("windows");
        QStringList channels;
        const char* version; // the newest release offered
        const char* url;
        const char* notesStart;
        // The reasons in feed order. A row that leaves this out demands that no item was skipped.
        QStringList skipped;
    };
    // The first rows read one file in several ways: as windows the newest is 6.0, as macos it is
    // 2.0, and each channel added there uncovers a newer release, 4.0 with beta and 5.0 with
    // nightly as well.
    const std::vector<Case> cases {
        // another channel, an empty channel, another system, a delta patch as the only download
        { "sparkle_channels.xml", QStringLiteral("windows"), {}, "6.0", "http://localhost:1337/Sparkle_Test_App.zip",
            "" },
        { "sparkle_channels.xml", QStringLiteral("macos"), {}, "2.0", "http://localhost:1337/Sparkle_Test_App.zip",
            "desc" },
        { "sparkle_channels.xml", QStringLiteral("macos"), { QStringLiteral("beta") }, "4.0",
            "http://localhost:1337/Sparkle_Test_App.zip", "" },
        { "sparkle_channels.xml", QStringLiteral("macos"), { QStringLiteral("beta"), QStringLiteral("nightly") }, "5.0",
            "http://localhost:1337/Sparkle_Test_App.zip", "" },
        // a file:// release is skipped; text after a version is not part of it
        { "sparkle_dangerous_link.xml", QStringLiteral("windows"), {}, "4.0",
            "https://sparkle-project.org/release-4.0.zip", "",
            { QStringLiteral("\"Version 1.0\" has no http(s) download address") } },
        // the Sparkle namespace under another prefix
        { "sparkle_namespaces.xml", QStringLiteral("windows"), {}, "3.0", "http://localhost:1337/Sparkle_Test_App.zip",
            "" },
        // pre-releases only: the release candidate comes after the betas
        { "monitorcontrol_prereleases.xml", QStringLiteral("windows"), {}, "4.0.0-rc1",
            "https://github.com/MonitorControl/MonitorControl/releases/download/v4.0.0-rc1/"
            "MonitorControl.4.0.0-rc1.dmg",
            "" },
        { "maccy.xml", QStringLiteral("windows"), {}, "2.0.0",
            "https://github.com/p0deje/Maccy/releases/download/2.0.0/Maccy.app.zip",
            "• Fixed an issue when the popup is shown on the screen above the menu bar.\n"
            "• Fixed an issue with footer shortcuts not working when it's hidden.\n• A pin letter \"A\"" },
        // a short version that is none: the build number stands in
        { "vimr_snapshot.xml", QStringLiteral("windows"), {}, "214",
            "https://github.com/qvacua/vimr/releases/download/snapshot/214/VimR-SNAPSHOT-214.tar.bz2",
            "• GH-481: Bugfix: Quiting with :qa! warns about buffers that are already gone. (thanks @nhtzr for the "
            "PR)\n• GH-458: Drag & Drop of files" },
        { "intension_trimmed.xml", QStringLiteral("windows"), {}, "0.34.0",
            "https://github.com/Intension-us/App/releases/download/v0.34.0/Intension-0.34.0.zip",
            "What's New in 0.34.0\n• Session Timeline — New vertical session list" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.os.toStdString() + " " + c.channels.join(',').toStdString());
        // The architecture stays that of the machine running the test, so the expected values of a
        // row must not depend on it.
        AppcastOptions options;
        options.os = c.os;
        options.channels = c.channels;
        QStringList skipped;
        std::optional<AppcastRelease> newest;
        // The macro wraps the assignment in a block of its own, which is why newest is declared
        // before it. A throw ends the whole test, so the rows after it do not run.
        ASSERT_NO_THROW(newest = parseAppcast(feedFile(c.file), options, &skipped));
        ASSERT_TRUE(newest);
        EXPECT_EQ(newest->version, QString::fromUtf8(c.version));
        EXPECT_EQ(newest->downloadUrl, QUrl(QString::fromUtf8(c.url)));
        // Only the beginning of the notes is compared. With an empty notesStart this is left(0),
        // which accepts whatever notes the release has.
        const QString notesStart = QString::fromUtf8(c.notesStart);
        EXPECT_EQ(newest->notes.left(notesStart.size()), notesStart) << newest->notes.toStdString();
        EXPECT_EQ(skipped, c.skipped);
    }
    // a pre-release is older than its release
    const auto candidate = parseAppcast(feedFile("monitorcontrol_prereleases.xml"));
    // 4.0.0-rc1 must lie between 3.9.9 and 4.0.0: its text part puts it below its own release,
    // while the leading 4 already puts it above 3.9.9.
    EXPECT_LT(compareVersions(candidate->version, QStringLiteral("4.0.0")), 0);
    EXPECT_GT(compareVersions(candidate->version, QStringLiteral("3.9.9")), 0);
}

TEST(Appcast, ItemsForUsAreChosenByChannelSystemAndProcessor)
{
    // By default 9.0 is out because of its channel and 8.0 because of its system, which leaves
    // 4.0. Its plain windows enclosure comes after the arm64 one and before the x64 one, so
    // neither the first nor the last fitting enclosure is right for both processors. The delta is
    // marked windows-x64 and comes last, but it only patches 3.0 and must not be taken.
    const QByteArray feed = feedWith(QStringLiteral(
        "<item><sparkle:version>9.0</sparkle:version><sparkle:channel>beta</sparkle:channel>"
        "<enclosure url=\"https://h/beta\"/></item>"
        "<item><title>Four</title><sparkle:version>4.0</sparkle:version>"
        "<enclosure url=\"https://h/mac\" sparkle:os=\"macos\"/><enclosure url=\"https://h/arm\" "
        "sparkle:os=\"windows-arm64\"/>"
        "<enclosure url=\"https://h/win\" sparkle:os=\"windows\"/><enclosure url=\"https://h/x64\" "
        "sparkle:os=\"windows-x64\"/>"
        "<sparkle:deltas><enclosure url=\"https://h/delta\" sparkle:deltaFrom=\"3.0\" sparkle:os=\"windows-x64\"/>"
        "</sparkle:deltas></item>"
        "<item><sparkle:version>8.0</sparkle:version><enclosure url=\"https://h/linux\" "
        "sparkle:os=\"linux\"/></item>"));
    struct Case {
        const char* architecture;
        QStringList channels;
        const char* url;
    };
    // x86 has no enclosure of its own and falls back to the plain windows one. With beta chosen,
    // 9.0 beats 4.0 although its enclosure names no system: an unmarked enclosure fits each
    // system.
    for (const Case& c : { Case { "x64", {}, "https://h/x64" }, Case { "arm64", {}, "https://h/arm" },
             Case { "x86", {}, "https://h/win" }, Case { "x64", { QStringLiteral("beta") }, "https://h/beta" } }) {
        SCOPED_TRACE(c.architecture);
        AppcastOptions options;
        options.architecture = QString::fromLatin1(c.architecture);
        options.channels = c.channels;
        const auto newest = parseAppcast(feed, options);
        ASSERT_TRUE(newest);
        EXPECT_EQ(newest->downloadUrl, QUrl(QString::fromLatin1(c.url)));
    }
    // every item for someone else: nothing to offer, and nothing wrong
    AppcastOptions mac;
    // No enclosure is marked for this system. The one without a mark belongs to the beta item,
    // which stays out because its channel was not chosen.
    mac.os = QStringLiteral("haiku");
    EXPECT_FALSE(parseAppcast(feed, mac));
}

TEST(Appcast, UnreadableItemsAreSkippedNotTheFeed)
{
    QStringList skipped;
    // 3.0 and 2.0 are newer than 1.9 but have no web address. Getting 1.9 shows that unreadable
    // items are dropped before the newest is picked, not after.
    const auto newest = parseAppcast(feedWith(item(QStringLiteral("latest")) + item(QStringLiteral("1.9"))
                                         + item(QStringLiteral("3.0"), QStringLiteral("javascript:alert(1)"))
                                         + item(QStringLiteral("2.0"), QStringLiteral("data:text/html,x"))),
        {}, &skipped);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, QStringLiteral("1.9"));
    // The reasons keep the order of the items in the feed: latest, 3.0, 2.0.
    EXPECT_EQ(skipped,
        (QStringList { QStringLiteral("\"Talvo latest\": \"latest\" is not a version"),
            QStringLiteral("\"Talvo 3.0\" has no http(s) download address"),
            QStringLiteral("\"Talvo 2.0\" has no http(s) download address") }));
}

TEST(Appcast, NotesBecomePlainText)
{
    struct Case {
        const char* name;
        const char* html;
        const char* text;
    };
    // Three breaks after "b" leave one empty line, not two. An unknown entity and the null
    // character stay as written instead of vanishing. The "<" in "1 < 2" is kept because no tag
    // name follows it, while the unfinished "<b" at the end is dropped. The title and the script
    // leave nothing, even though the script contains a "<" itself.
    for (const Case& c : {
             Case { "a stylesheet first, then images",
                 "<link rel=\"stylesheet\" href=\"https://h/s.css\">"
                 "<style>p { color: red }</style><h2>Neu</h2><p><img src=\"https://h/a.png\" alt=\"Bild\">Schneller "
                 "<b>und</b> besser<img src=x></p>",
                 "Neu\nSchneller und besser" },
             Case { "lists, breaks and entities",
                 "<ul><li>Eins&nbsp;&amp; zwei</li><li>&#x2713; &#246; &hellip; &bogus; "
                 "&#0;</li></ul>a<br>b<br/><br><br>c",
                 "• Eins & zwei\n• ✓ ö … &bogus; &#0;\na\nb\n\nc" },
             Case { "scripts, comments and a whole document",
                 "<!DOCTYPE html><html><head><title>T</title>"
                 "<script>if (a < b) x()</script></head><body><!-- <p>hidden</p> --><p>Text</p></body></html>",
                 "Text" },
             Case { "whitespace collapses, pre keeps lines", "  <p>a \n\t b</p><pre>x\n  y</pre>", "a b\nx\n  y" },
             Case { "a stray < and a cut-off tag", "1 < 2 <b", "1 < 2" },
             Case { "XHTML as the feed wrote it", "<p>Neu</p><ul><li>Eins</li></ul>", "Neu\n• Eins" },
         }) {
        SCOPED_TRACE(c.name);
        // 1000 is well above the length of these texts, so the limit plays no part here; the line
        // after the loop tests it.
        EXPECT_EQ(notesToPlainText(QString::fromUtf8(c.html), 1000), QString::fromUtf8(c.text));
    }
    // The limit counts the kept characters without the ellipsis: with 4, "abcd" stays and the
    // result is five characters long.
    EXPECT_EQ(notesToPlainText(QStringLiteral("<p>abcdefgh</p>"), 4), QStringLiteral("abcd…"));

    // notes as XHTML children of the description, not CDATA
    const auto xhtml = parseAppcast(feedWith(QStringLiteral(
        "<item><sparkle:version>2.0</sparkle:version><description><p>Neu &amp; gut</p><ul><li>Eins</li></ul>"
        "</description><enclosure url=\"https://h/a\"/></item>")));
    ASSERT_TRUE(xhtml);
    // Here the tags are elements of the XML document, not text, so the notes have to be put
    // together from those elements and still read like notes written as HTML text.
    EXPECT_EQ(xhtml->notes, QStringLiteral("Neu & gut\n• Eins"));
}

// Hostile feeds end quickly with bounded memory: entity expansion is refused before it starts, deep
// nesting and huge notes cost linear time, and every read has a deadline.
TEST(Appcast, HostileFeedsAreRefusedOrBounded)
{
    // Expanded in full, 50,000 references to 4,000 characters would be 200 million characters,
    // from a document of little more than 150 KB.
    const QString bigEntity(4000, u'a');
    QString references;
    for (int i = 0; i < 50000; ++i)
        references += QStringLiteral("&e;");
    // A DOCTYPE has to stand between the XML declaration and the root element. So the declaration
    // at the start of feedWith's result is cut off by its length and a new one put in front; the
    // literal in mid must stay as long as what feedWith writes.
    const QByteArray expansion = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + bigEntity.toUtf8() + "\">]>"
        + feedWith(QStringLiteral("<item><title>") + references + QStringLiteral("</title></item>"))
              .mid(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size());
    // Makes sure the references really are in the document: 50,000 times the three characters of
    // "&e;" are 150,000 already.
    ASSERT_GT(expansion.size(), 150000);

    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"ha\">";
    // Each level refers ten times to the one below, so l1 is ten times "ha" and l9 a thousand
    // million times, about 2 GB out of less than a kilobyte. The second arg call replaces all the
    // %2 marks at once.
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">")
                      .arg(i)
                      .arg(i - 1)
                      .toUtf8();
    laughs += "]><rss><channel><item><title>&l9;</title></item></channel></rss>";
    // The case expects the refusal for declaring an entity, so the reader must stop there and not
    // at a failed attempt to load the file.
    const QByteArray external
        = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><channel><item>"
          "<title>&x;</title></item></channel></rss>";

    // An opening and a closing div take 5 + 6 = 11 characters, so 220 KB make 20,000 levels. These
    // tags are text inside the description, not XML elements, so maxDepth does not apply and the
    // innermost word must come through.
    auto nestedDivs = [](int kilobytes) {
        const int depth = kilobytes * 1000 / 11;
        return item(QStringLiteral("2.0"), QStringLiteral("https://h/a"),
            QStringLiteral("<div>").repeated(depth) + QStringLiteral("tief")
                + QStringLiteral("</div>").repeated(depth));
    };
    // The same nesting as real XML elements: 440 KB make 40,000 levels against a maxDepth of 256,
    // so this item is skipped. Its 3.0 would otherwise win, which is why the case expects the
    // notes of the 2.0 item beside it.
    auto nestedXhtml = [](int kilobytes) {
        const int depth = kilobytes * 1000 / 11;
        return QStringLiteral("<item><sparkle:version>3.0</sparkle:version><description>")
            + QStringLiteral("<div>").repeated(depth) + QStringLiteral("tief")
            + QStringLiteral("</div>").repeated(depth)
            + QStringLiteral("</description><enclosure url=\"https://h/deep\"/></item>");
    };
    // With no time allowed at all, the deadline can be tested without a slow document.
    AppcastOptions quick;
    quick.limits.maxTime = std::chrono::milliseconds(0);
    // maxTextCharacters refuses the whole feed, whereas maxNotesCharacters only shortens the
    // notes. So 2,000 characters fail against this limit of 1,000, while the notes of 1.5 million
    // pass under the default one and are cut.
    AppcastOptions small;
    small.limits.maxTextCharacters = 1000;

    struct Case {
        const char* name;
        QByteArray document;
        AppcastOptions options;
        const char* failure; // empty: parses
        const char* notesStart = "";
    };
    const std::vector<Case> cases {
        { "a 4,000-character entity referenced 50,000 times", expansion, {}, "declares entities" },
        { "billion laughs", laughs, {}, "declares entities" },
        { "an external entity", external, {}, "declares entities" },
        { "220 KB of nested <div> notes", feedWith(nestedDivs(220)), {}, "", "tief" },
        { "440 KB of nested <div> notes", feedWith(nestedDivs(440)), {}, "", "tief" },
        { "440 KB of nested XHTML notes", feedWith(nestedXhtml(440) + item(QStringLiteral("2.0"))), {}, "", "Fixes" },
        { "notes of 1.5 MB",
            feedWith(item(QStringLiteral("2.0"), QStringLiteral("https://h/a"),
                QStringLiteral("<p>%1</p>").arg(QString(1500000, u'x')))),
            {}, "", "xxxx" },
        { "more text than allowed",
            feedWith(item(QStringLiteral("2.0"), QStringLiteral("https://h/a"), QString(2000, u'x'))), small,
            "holds more than 1000 characters" },
        { "a read past its time", feedWith(item(QStringLiteral("2.0")).repeated(100)), quick, "took longer than 0 s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long rssBefore = maxResidentKilobytes();
        QElapsedTimer timer;
        timer.start();
        QString failure;
        std::optional<AppcastRelease> newest;
        try {
            newest = parseAppcast(c.document, c.options);
        } catch (const UpdateFeedError& e) {
            // Kept instead of checked here, so that a case that should have parsed can print the
            // reason below.
            failure = e.text();
        }
        // generous bounds: the faults were minutes, gigabytes and a crash
        EXPECT_LT(timer.elapsed(), 5000);
        // Both sides are in kilobytes, so the peak may rise by 200 MB during one parse.
        EXPECT_LT(maxResidentKilobytes() - rssBefore, 200 * 1024);
        // A failure text means the case expects a refusal. Had the feed parsed, failure would be
        // empty and the search in it would fail; after a refusal there is no release to look at,
        // so the loop moves on.
        if (*c.failure) {
            EXPECT_TRUE(failure.contains(QString::fromLatin1(c.failure))) << failure.toStdString();
            continue;
        }
        ASSERT_TRUE(newest) << failure.toStdString();
        EXPECT_TRUE(newest->notes.startsWith(QString::fromLatin1(c.notesStart)))
            << newest->notes.left(80).toStdString();
        // The ellipsis comes on top of the limit, hence the + 1: notes cut at 16,384 characters
        // are 16,385 long.
        EXPECT_LE(newest->notes.size(), AppcastLimits().maxNotesCharacters + 1);
    }
}
