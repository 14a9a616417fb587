/*
 * Turns an update feed into the newest release offered for this system, orders version strings and
 * reduces HTML notes to plain text. parseAppcast() walks the XML once: readItem() gathers the raw
 * fields of an item, toRelease() makes them a release, a silent skip or a reason, and
 * compareVersions() decides which release stays. One Budget is passed by reference through the
 * walk and throws when time or text runs out. The element readers leave the XML reader at the end
 * of their element, which the calling loops rely on. Damage to the feed throws UpdateFeedError,
 * while an unreadable item is only noted as long as another can be offered.
 */
#include "talvo_app/updates/appcast.h"

#include <QSysInfo>
#include <QXmlStreamReader>

#include <vector>

namespace talvo {

namespace {

const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// For trouble that ends the whole parse. Trouble within a single item travels as a problem string
// instead, so that the other items still get their turn.
[[noreturn]] void malformed(const QString& reason)
{
    throw UpdateFeedError(QStringLiteral("The update feed is malformed: ") + reason);
}

// Time and size spent on one feed; every loop over outside input asks it.
class Budget {
public:
    // The time limit runs from construction, so a feed needs one Budget of its own, handed on by
    // reference; a copy would keep separate counts.
    explicit Budget(const AppcastLimits& limits)
        : m_limits(limits)
        , m_end(std::chrono::steady_clock::now() + limits.maxTime)
    {
    }

    // Cheap enough for every token: the clock is read every 256th call.
    void tick()
    {
        // The first clock reading comes with call 256, so a feed that needs fewer calls is never
        // stopped for time, and a longer one may notice the end up to 255 calls late.
        if (++m_ticks % 256 == 0 && std::chrono::steady_clock::now() > m_end)
            throw UpdateFeedError(QStringLiteral("The update feed took longer than %1 s to read")
                                      .arg(double(m_limits.maxTime.count()) / 1000.0));
    }

    void takeText(qsizetype characters)
    {
        // Adds first and compares afterwards: text of exactly the limit passes, one character more
        // throws. The sum runs over the whole feed, not over one element.
        m_text += characters;
        if (m_text > m_limits.maxTextCharacters)
            throw UpdateFeedError(QStringLiteral("The update feed holds more than %1 characters of text")
                                      .arg(m_limits.maxTextCharacters));
    }

    const AppcastLimits& limits() const { return m_limits; }

private:
    AppcastLimits m_limits;
    std::chrono::steady_clock::time_point m_end;
    qsizetype m_text = 0;
    unsigned m_ticks = 0;
};

// ------------------------------------------------------------------------------------------ versions

enum class PartType { number, period, text };

// Only a view: the string that was split must outlive its parts.
struct VersionPart {
    PartType type;
    QStringView text;
};

// Only ASCII digits make a number, because compareNumbers() orders them by character code.
// Hyphens, spaces and plus signs are text like letters, so "2.0-beta2" splits into "2", ".", "0",
// "-beta" and "2".
PartType typeOf(QChar c)
{
    if (c == u'.')
        return PartType::period;
    if (c >= u'0' && c <= u'9')
        return PartType::number;
    return PartType::text;
}

// Runs of one type; every period is a part of its own ("1..2" has an empty number between).
std::vector<VersionPart> splitVersion(QStringView version)
{
    std::vector<VersionPart> parts;
    qsizetype start = 0;
    // Runs one step past the last character so that the final run is stored too. The size is
    // tested before version[i] is read, and an empty version yields no parts. "1.10b" gives "1",
    // ".", "10" and "b".
    for (qsizetype i = 1; i <= version.size(); ++i) {
        const PartType type = typeOf(version[start]);
        if (i == version.size() || typeOf(version[i]) != type || type == PartType::period) {
            parts.push_back({ type, version.mid(start, i - start) });
            start = i;
        }
    }
    return parts;
}

// Counts the parts before the first word: 3 for "2.0b1", which are "2", "." and "0". balance()
// fills up at this point, so that zeros land before a pre-release word and not after it.
qsizetype numberAndPeriodPrefix(const std::vector<VersionPart>& parts)
{
    qsizetype count = 0;
    while (count < qsizetype(parts.size()) && parts[size_t(count)].type != PartType::text)
        ++count;
    return count;
}

// "1.1" against "1.0.0" becomes "1.1.0", so that "1.0" and "1.0.0" are equal.
void balance(std::vector<VersionPart>& shorter, const std::vector<VersionPart>& longer)
{
    // For "2.0b1" against "2.0.1" the prefixes are 3 and 5, so "." and "0" go in at places 3 and
    // 4. That makes "2.0.0b1", which then sorts below "2.0.1" by its third number.
    const qsizetype from = numberAndPeriodPrefix(shorter);
    const qsizetype to = numberAndPeriodPrefix(longer);
    // Static, because the inserted parts only view these strings and live on after this function
    // returns.
    static const QString zero = QStringLiteral("0");
    static const QString period = QStringLiteral(".");
    for (qsizetype i = from; i < to; ++i) {
        const bool isPeriod = longer[size_t(i)].type == PartType::period;
        shorter.insert(shorter.begin() + i,
            VersionPart { isPeriod ? PartType::period : PartType::number, isPeriod ? period : zero });
    }
}

// Compares digit runs as text, so that a number of any length works without overflow. Without
// leading zeros the longer run is the larger: "010" against "9" becomes "10" against "9" and wins
// by length. With equal lengths the text order is the number order. One digit is kept, so "00"
// equals "0".
int compareNumbers(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool isAsciiAlnum(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// ------------------------------------------------------------------------------------------ notes

struct NamedEntity {
    const char* name;
    char16_t character;
};

// The entities release notes use; others stay as written.
constexpr NamedEntity kEntities[] = { { "amp", u'&' }, { "lt", u'<' }, { "gt", u'>' }, { "quot", u'"' },
    { "apos", u'\'' }, { "nbsp", u' ' }, { "ndash", u'–' }, { "mdash", u'—' }, { "hellip", u'…' }, { "bull", u'•' },
    { "middot", u'·' }, { "copy", u'©' }, { "reg", u'®' }, { "trade", u'™' }, { "laquo", u'«' }, { "raquo", u'»' },
    { "lsquo", u'‘' }, { "rsquo", u'’' }, { "ldquo", u'“' }, { "rdquo", u'”' }, { "bdquo", u'„' }, { "auml", u'ä' },
    { "ouml", u'ö' }, { "uuml", u'ü' }, { "Auml", u'Ä' }, { "Ouml", u'Ö' }, { "Uuml", u'Ü' }, { "szlig", u'ß' },
    { "eacute", u'é' }, { "egrave", u'è' }, { "rarr", u'→' }, { "larr", u'←' }, { "times", u'×' }, { "deg", u'°' } };

bool oneOf(QStringView name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Collects readable text with white space folded as a browser would: spaces are remembered in
// m_space and written only once a visible character follows. All output passes through put(),
// which alone enforces the length limit.
class PlainTextWriter {
public:
    explicit PlainTextWriter(qsizetype maxCharacters)
        : m_max(maxCharacters)
    {
    }

    // Returns the text; the caller stops feeding once full() is true.
    QString take()
    {
        while (!m_out.isEmpty() && m_out.back().isSpace())
            m_out.chop(1);
        // The ellipsis comes on top of the limit, so a truncated text can be one character longer
        // than the maximum.
        if (m_truncated)
            m_out += u'…';
        return m_out;
    }
    bool full() const { return m_truncated; }

    void text(QChar c)
    {
        // In preformatted text a newline still goes through lineBreak(), so even there no more
        // than one empty line stays in a row.
        if (m_preformatted && c == u'\n') {
            lineBreak();
            return;
        }
        if (c.isSpace() && !m_preformatted) {
            m_space = true;
            return;
        }
        // The remembered space is dropped at the start of the text and after a line break, so
        // lines never begin with folded white space.
        if (m_space && !m_out.isEmpty() && m_out.back() != u'\n')
            put(u' ');
        m_space = false;
        put(c);
    }
    void text(QStringView s)
    {
        for (QChar c : s)
            text(c);
    }
    void lineBreak()
    {
        m_space = false;
        // one empty line at most between paragraphs
        if (!m_out.isEmpty() && !m_out.endsWith(QStringLiteral("\n\n")))
            put(u'\n');
    }
    // Starts a new line only when the text is not at one already, so nested or adjacent block
    // elements add no empty lines. lineBreak() in contrast may add one.
    void block()
    {
        m_space = false;
        if (!m_out.isEmpty() && m_out.back() != u'\n')
            put(u'\n');
    }
    void setPreformatted(bool on) { m_preformatted = on; }

private:
    void put(QChar c)
    {
        // Truncation is noted only when a character finds no room; a text that just fits stays
        // without an ellipsis.
        if (m_out.size() >= m_max) {
            m_truncated = true;
            return;
        }
        m_out += c;
    }

    QString m_out;
    qsizetype m_max;
    bool m_space = false;
    bool m_preformatted = false;
    bool m_truncated = false;
};

// Decodes the entity at html[at] ('&'); returns the index after it, or at + 1 when it is none.
qsizetype decodeEntity(QStringView html, qsizetype at, PlainTextWriter& out)
{
    // Looks at 12 characters only, so a stray "&" in long text does not search all the rest. An
    // index below 2 covers both no semicolon (-1) and an empty name (1 for "&;"), which keeps
    // name.front() below valid.
    const qsizetype semicolon = html.mid(at, 12).indexOf(u';');
    if (semicolon < 2) {
        out.text(u'&');
        return at + 1;
    }
    const QStringView name = html.mid(at + 1, semicolon - 1);
    if (name.front() == u'#') {
        bool ok = false;
        const uint code = (name.size() > 1 && (name[1] == u'x' || name[1] == u'X')) ? name.mid(2).toUInt(&ok, 16)
                                                                                    : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogates and values beyond the Unicode range are no characters and fall through
        // to be shown as written. "&#169;" has its semicolon at 5, gives code 169, and reading
        // goes on 6 characters later.
        if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
            const char32_t c32 = code;
            out.text(QString::fromUcs4(&c32, 1));
            return at + semicolon + 1;
        }
    } else {
        for (const auto& entity : kEntities)
            if (name == QLatin1String(entity.name)) {
                out.text(QChar(entity.character));
                return at + semicolon + 1;
            }
    }
    // Only the ampersand is written and skipped; the caller then reads the rest as ordinary text,
    // so an unknown entity appears unchanged.
    out.text(u'&');
    return at + 1;
}

// The index after the '>' that ends the tag opened at `at`, skipping quoted attribute values; -1 when
// the tag never ends.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    // A null quote means outside quotes. Inside, only the same kind of quote ends the value, so a
    // ">" or an apostrophe within double quotes does not end the tag.
    QChar quote;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return -1;
}

// One forward pass over the HTML: text and entities go to the writer, tags turn into line breaks,
// bullets or nothing. It needs no well-formed input, as each branch moves i forward or leaves the
// loop. It stops as soon as the writer is full. The budget may be null, and then no time limit
// applies.
QString notesText(QStringView html, qsizetype maxCharacters, Budget* budget)
{
    PlainTextWriter out(maxCharacters);
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n && !out.full()) {
        if (budget)
            budget->tick();
        const QChar c = html[i];
        if (c == u'&') {
            i = decodeEntity(html, i, out);
            continue;
        }
        if (c != u'<') {
            out.text(c);
            ++i;
            continue;
        }
        const QStringView rest = html.mid(i);
        if (rest.startsWith(u"<!--")) {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            const qsizetype end = html.indexOf(u"]]>", i + 9);
            out.text(html.mid(i + 9, (end < 0 ? n : end) - i - 9));
            i = end < 0 ? n : end + 3;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == u'/';
        qsizetype nameEnd = i + 1 + (closing ? 1 : 0);
        const qsizetype nameStart = nameEnd;
        while (nameEnd < n && isAsciiAlnum(html[nameEnd]))
            ++nameEnd;
        const bool declaration = rest.size() > 1 && (rest[1] == u'!' || rest[1] == u'?');
        // No letter or digit after "<" or "</" means this is no tag: in "a < b" the sign is kept
        // as text. Declarations have no name here either but must still be skipped as tags.
        if (nameEnd == nameStart && !declaration) {
            out.text(c); // a lone "<" in the text
            ++i;
            continue;
        }
        const qsizetype end = tagEnd(html, i);
        if (end < 0)
            break; // a cut-off tag: nothing after it is text
        i = end;
        if (declaration)
            continue;
        const QStringView name = html.mid(nameStart, nameEnd - nameStart);
        if (!closing
            && oneOf(name, { "script", "style", "head", "title", "template", "noscript", "svg", "textarea" })) {
            // their content is never text to read
            const QString closer = QStringLiteral("</") + name.toString();
            // Jumps straight to the matching end tag, since a "<" inside a script would otherwise
            // be taken for markup. If the end tag is missing, the rest of the notes is dropped.
            const qsizetype close = html.indexOf(closer, i, Qt::CaseInsensitive);
            const qsizetype after = close < 0 ? -1 : tagEnd(html, close);
            i = after < 0 ? n : after;
            continue;
        }
        if (oneOf(name, { "br" })) {
            out.lineBreak();
        } else if (oneOf(name, { "pre" })) {
            out.block();
            out.setPreformatted(!closing);
        } else if (oneOf(name, { "li" })) {
            out.block();
            // The space after the bullet is held back by the writer like any other, so outside
            // preformatted text it appears only when the item has text.
            if (!closing)
                out.text(QStringLiteral("• "));
        } else if (oneOf(name,
                       { "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "dl", "dt", "dd", "tr", "table",
                           "blockquote", "section", "article", "header", "footer", "hr", "body", "html", "main",
                           "figure", "figcaption", "details", "summary" })) {
            out.block();
        } else if (oneOf(name, { "td", "th" }) && !closing) {
            out.text(u' ');
        }
    }
    return out.take();
}

// ------------------------------------------------------------------------------------------ the feed

struct Enclosure {
    QString url;
    QString version;
    QString shortVersion;
    QString os;
    bool delta = false;
};

struct Item {
    QString title;
    QString version;
    QString shortVersion;
    QString description;
    bool descriptionHasLanguage = false;
    QString pubDate;
    QString link;
    // Unset means that the item names no channel and is offered to everyone; a named one has to be
    // among the channels in the options.
    std::optional<QString> channel;
    std::vector<Enclosure> enclosures;
    QString problem; // why the item cannot be read
};

// Walks the element the reader stands on to its end without recursion, however deep it nests, counting
// its text against the budget; `visit` sees each token with the depth below the element after it.
template <typename Visit> void walkElement(QXmlStreamReader& xml, Budget& budget, Visit visit)
{
    // Starts at 1 for the element itself, whose own end tag brings it to 0 and ends the loop. A
    // child's start tag is seen at depth 2 and its end tag at 1. On an XML error atEnd() becomes
    // true, so damaged input ends the loop as well; callers find the error in the reader.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        budget.tick();
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::Characters)
            budget.takeText(xml.text().size());
        visit(token, depth);
    }
}

// The text directly inside the element the reader stands on.
QString readText(QXmlStreamReader& xml, Budget& budget)
{
    QString text;
    walkElement(xml, budget, [&](QXmlStreamReader::TokenType token, int depth) {
        // Text within child elements lies at depth 2 or more and is left out, though walkElement()
        // has counted it.
        if (token == QXmlStreamReader::Characters && depth == 1)
            text += xml.text();
    });
    return text.trimmed();
}

void skipElement(QXmlStreamReader& xml, Budget& budget)
{
    walkElement(xml, budget, [](QXmlStreamReader::TokenType, int) {});
}

// The XML reader has already decoded entities, so plain text may hold "<" and "&" again. Escaping
// them keeps notesText() from taking them for tags or entities; a ">" outside a tag is harmless
// there and stays.
void appendEscaped(QString& html, QStringView text)
{
    for (QChar c : text) {
        if (c == u'<')
            html += QStringLiteral("&lt;");
        else if (c == u'&')
            html += QStringLiteral("&amp;");
        else
            html += c;
    }
}

// The description as HTML: its text (CDATA as feeds write it) and any XHTML children written back.
QString readDescription(QXmlStreamReader& xml, Budget& budget, QString& problem)
{
    QString html;
    const int maxDepth = budget.limits().maxDepth;
    walkElement(xml, budget, [&](QXmlStreamReader::TokenType token, int depth) {
        switch (token) {
        case QXmlStreamReader::StartElement:
            // The description itself counts as depth 1, so with a limit of 3 a child and a
            // grandchild pass and the next level is a problem. The walk goes on regardless,
            // because the reader must reach the end of the element for the next item to be read.
            if (depth > maxDepth && problem.isEmpty())
                problem = QStringLiteral("nests elements deeper than %1").arg(maxDepth);
            html += u'<';
            html += xml.name();
            html += u'>';
            break;
        case QXmlStreamReader::EndElement:
            // Depth 0 is the end of the description itself, whose start tag was not written
            // either.
            if (depth > 0) {
                html += QStringLiteral("</");
                html += xml.name();
                html += u'>';
            }
            break;
        case QXmlStreamReader::Characters:
            // CDATA directly in the description is HTML source already and is taken over as it is;
            // escaping it would show its tags to the reader.
            if (xml.isCDATA() && depth == 1)
                html += xml.text();
            else
                appendEscaped(html, xml.text());
            break;
        default:
            break;
        }
    });
    return html;
}

// Gathers fields without judging them; toRelease() does that. Each branch must consume its element
// to the end, because readNextStartElement() stops at the next end tag and would take a leftover
// one for the end of the item.
Item readItem(QXmlStreamReader& xml, Budget& budget)
{
    Item item;
    while (xml.readNextStartElement()) {
        budget.tick();
        const bool sparkle = xml.namespaceUri() == kSparkleNamespace;
        const bool plain = xml.namespaceUri().isEmpty();
        const auto name = xml.name();
        const auto attributes = xml.attributes();
        // walkElement() counts only character data, so the attribute values of an item's children
        // are charged here.
        for (const auto& attribute : attributes)
            budget.takeText(attribute.value().size());
        if (plain && name == u"title") {
            item.title = readText(xml, budget);
        } else if (plain && name == u"description") {
            // several descriptions are translations: the one without a language is the default
            const bool hasLanguage = attributes.hasAttribute(
                QStringLiteral("http://www.w3.org/XML/1998/namespace"), QStringLiteral("lang"));
            QString problem;
            QString html = readDescription(xml, budget, problem);
            if (!problem.isEmpty() && item.problem.isEmpty())
                item.problem = problem;
            // The first description stays unless it is empty or a later one without a language
            // replaces one with a language. English, German, unmarked ends with the unmarked one;
            // English, German alone keeps the English one.
            if (item.description.isEmpty() || (item.descriptionHasLanguage && !hasLanguage)) {
                item.description = std::move(html);
                item.descriptionHasLanguage = hasLanguage;
            }
        } else if (plain && name == u"pubDate") {
            item.pubDate = readText(xml, budget);
        } else if (plain && name == u"link") {
            item.link = readText(xml, budget);
        } else if (sparkle && name == u"version") {
            item.version = readText(xml, budget);
        } else if (sparkle && name == u"shortVersionString") {
            item.shortVersion = readText(xml, budget);
        } else if (sparkle && name == u"channel") {
            item.channel = readText(xml, budget);
        } else if (plain && name == u"enclosure") {
            Enclosure e;
            e.url = attributes.value(QStringLiteral("url")).toString().trimmed();
            e.version = attributes.value(kSparkleNamespace, QStringLiteral("version")).toString().trimmed();
            e.shortVersion
                = attributes.value(kSparkleNamespace, QStringLiteral("shortVersionString")).toString().trimmed();
            // Lower-cased here but compared exactly in ourEnclosure(), so the system and processor
            // names in the options have to be lower case.
            e.os = attributes.value(kSparkleNamespace, QStringLiteral("os")).toString().trimmed().toLower();
            // a patch from one version to the next, never a whole installer
            e.delta = attributes.hasAttribute(kSparkleNamespace, QStringLiteral("deltaFrom"));
            item.enclosures.push_back(std::move(e));
            skipElement(xml, budget);
        } else {
            // sparkle:deltas and the rest: nothing we offer
            skipElement(xml, budget);
        }
    }
    return item;
}

// The enclosure for our system: marked for our processor, else for our system, else for none.
const Enclosure* ourEnclosure(const Item& item, const AppcastOptions& options)
{
    // With system "linux" and processor "x64" this is "linux-x64". Such a match returns at once,
    // wherever it stands in the list; of the weaker matches the first one is remembered. The
    // result points into the item and is valid only as long as that is.
    const QString exact = options.os + u'-' + options.architecture;
    const Enclosure* forSystem = nullptr;
    const Enclosure* unmarked = nullptr;
    for (const Enclosure& e : item.enclosures) {
        if (e.delta)
            continue;
        if (e.os == exact)
            return &e;
        if (e.os == options.os && !forSystem)
            forSystem = &e;
        if (e.os.isEmpty() && !unmarked)
            unmarked = &e;
    }
    return forSystem ? forSystem : unmarked;
}

struct ItemOutcome {
    std::optional<AppcastRelease> release; // absent: ignored, or unreadable with a reason
    QString problem;
};

// Yields a release, a problem, or neither for an item that is not meant for us. The tests for
// channel and system come first, so that faults in items for others are not reported.
ItemOutcome toRelease(const Item& item, int index, const AppcastOptions& options, Budget& budget)
{
    const QString label
        = item.title.isEmpty() ? QStringLiteral("item %1").arg(index) : QStringLiteral("\"%1\"").arg(item.title);
    if (item.channel && !options.channels.contains(*item.channel))
        return {};
    const Enclosure* enclosure = ourEnclosure(item, options);
    // An item without any enclosure is not for others only: it goes on and can be offered through
    // its link.
    const bool othersOnly = !item.enclosures.empty() && !enclosure;
    if (othersOnly)
        return {};
    if (!item.problem.isEmpty())
        return { std::nullopt, label + u' ' + item.problem };

    // The version for people wins over a build number; one that does not read as a version does not.
    QString version;
    QString written;
    for (const QString& candidate : { item.shortVersion, enclosure ? enclosure->shortVersion : QString(), item.version,
             enclosure ? enclosure->version : QString() }) {
        if (candidate.isEmpty())
            continue;
        // Remembers the first candidate that is not empty, for the message. With a short version
        // "Spring" and a version "2.1" the release gets "2.1"; if nothing can be read, the message
        // names "Spring".
        if (written.isEmpty())
            written = candidate;
        version = readVersion(candidate);
        if (!version.isEmpty())
            break;
    }
    if (written.isEmpty())
        return { std::nullopt, label + QStringLiteral(" has no version") };
    if (version.isEmpty())
        return { std::nullopt, label + QStringLiteral(": \"%1\" is not a version").arg(written) };

    // The address is opened in the browser: only web addresses, never files or other schemes.
    const QUrl url(enclosure && !enclosure->url.isEmpty() ? enclosure->url : item.link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // There is no base address to resolve against, so a relative link, which has neither scheme
    // nor host, is refused here too.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return { std::nullopt, label + QStringLiteral(" has no http(s) download address") };

    AppcastRelease release;
    release.title = item.title;
    release.version = version;
    release.downloadUrl = url;
    // Converted only after all checks have passed, so refused items cost no time here, and on the
    // same budget as the XML.
    release.notes = notesText(item.description, options.limits.maxNotesCharacters, &budget);
    release.pubDate = item.pubDate;
    return { std::move(release), {} };
}

// Up to the root element; refuses entity declarations, which feeds never need and which could expand
// a small document into gigabytes.
void readProlog(QXmlStreamReader& xml, Budget& budget)
{
    // Returning leaves the reader on the root element. Coming out of the loop means the document
    // ended or broke before one, so it is always an error.
    while (!xml.atEnd()) {
        budget.tick();
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
            return;
        if (token == QXmlStreamReader::DTD && !xml.entityDeclarations().isEmpty())
            throw UpdateFeedError(QStringLiteral("The update feed declares entities, which update feeds do not use"));
    }
    malformed(QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
}

} // namespace

// Translates two of Qt's processor names into the ones compared with the feed's enclosures;
// others, such as "arm64", pass through unchanged.
QString AppcastOptions::hostArchitecture()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == u"x86_64")
        return QStringLiteral("x64");
    if (cpu == u"i386")
        return QStringLiteral("x86");
    return cpu;
}

// Cuts the version out of the start of a text and returns an empty string when there is none.
// "v2.0 beta 2 (build 7)" loses its "v", and the scan stops at the space before the bracket,
// leaving "2.0 beta 2".
QString readVersion(const QString& text)
{
    QStringView t = QStringView(text).trimmed();
    if (t.size() > 1 && (t[0] == u'v' || t[0] == u'V') && t[1].isDigit())
        t = t.mid(1);
    // isDigit() above also accepts digits of other scripts; this test refuses them. It also means
    // that the scan below always takes at least one character.
    if (t.isEmpty() || !(t[0] >= u'0' && t[0] <= u'9'))
        return {};
    qsizetype end = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (isAsciiAlnum(c) || c == u'.' || c == u'-' || c == u'_' || c == u'+' || c == u'~') {
            end = i + 1;
            continue;
        }
        // a word after a space belongs to the version ("2.0 beta 2"), a bracket or a sentence does not
        if (c == u' ' && i + 1 < t.size() && isAsciiAlnum(t[i + 1]))
            continue;
        break;
    }
    constexpr qsizetype kLongest = 64;
    // Refused rather than cut, since a shortened version could compare as a different one.
    if (end > kLongest)
        return {};
    return t.first(end).toString();
}

// Returns -1, 0 or 1, and throws for text that readVersion() cannot read. Both sides are split
// into parts, filled up to equally long number prefixes, then compared part by part; the first
// difference decides.
int compareVersions(const QString& a, const QString& b)
{
    const QString left = readVersion(a);
    const QString right = readVersion(b);
    for (const auto& [read, written] : { std::pair { &left, &a }, std::pair { &right, &b } })
        if (read->isEmpty())
            throw UpdateFeedError(QStringLiteral("\"%1\" is not a version").arg(*written));

    // The parts view left and right, which therefore have to stay unchanged until the end.
    auto partsA = splitVersion(left);
    auto partsB = splitVersion(right);
    if (numberAndPeriodPrefix(partsA) < numberAndPeriodPrefix(partsB))
        balance(partsA, partsB);
    else
        balance(partsB, partsA);

    const size_t common = std::min(partsA.size(), partsB.size());
    for (size_t i = 0; i < common; ++i) {
        const VersionPart& x = partsA[i];
        const VersionPart& y = partsB[i];
        if (x.type == y.type) {
            const int order = x.type == PartType::number ? compareNumbers(x.text, y.text)
                : x.type == PartType::text               ? x.text.compare(y.text)
                                                         : 0;
            if (order != 0)
                return order < 0 ? -1 : 1;
            continue;
        }
        // a word sorts before anything else ("1.2rc1" < "1.2.0"); a number beats a stray period
        if (y.type == PartType::text)
            return 1;
        if (x.type == PartType::text)
            return -1;
        return x.type == PartType::number ? 1 : -1;
    }
    if (partsA.size() == partsB.size())
        return 0;
    // One goes on: a word makes it a pre-release of the shorter one, a number a later version.
    const bool aLonger = partsA.size() > partsB.size();
    const PartType next = (aLonger ? partsA : partsB)[common].type;
    const int longerWins = aLonger ? 1 : -1;
    // "1.2rc1" against "1.2" goes on with the word "rc", so the longer one loses and the result is
    // -1. "1rc2" against "1rc" goes on with a number and wins with 1.
    return next == PartType::text ? -longerWins : longerWins;
}

// Runs without a time budget, so only maxCharacters bounds the output.
QString notesToPlainText(const QString& html, qsizetype maxCharacters)
{
    return notesText(html, maxCharacters, nullptr);
}

// Returns nothing when the feed is sound but has no release for this system and channel, and
// throws when it is damaged, exceeds its limits or has only unreadable items to show for us.
std::optional<AppcastRelease> parseAppcast(
    const QByteArray& document, const AppcastOptions& options, QStringList* skipped)
{
    Budget budget(options.limits);
    QXmlStreamReader xml(document);
    readProlog(xml, budget);
    if (xml.name() != u"rss")
        malformed(QStringLiteral("expected <rss>, found <%1>").arg(xml.name()));

    std::optional<AppcastRelease> newest;
    QStringList problems;
    bool sawChannel = false;
    int index = 0;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            skipElement(xml, budget);
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            budget.tick();
            if (xml.name() != u"item") {
                skipElement(xml, budget);
                continue;
            }
            const Item item = readItem(xml, budget);
            // The item may be only half read after an error, so it must not be judged; the error
            // is raised after the loops.
            if (xml.hasError())
                break;
            ItemOutcome outcome = toRelease(item, ++index, options, budget);
            if (!outcome.problem.isEmpty())
                problems << outcome.problem;
            // Strictly greater, so of two items with equal versions the one earlier in the feed
            // stays. The order of items in the feed does not matter otherwise.
            if (outcome.release && (!newest || compareVersions(outcome.release->version, newest->version) > 0))
                newest = std::move(outcome.release);
        }
    }
    // Reading on to the end also catches damage after the last item.
    while (!xml.atEnd() && !xml.hasError()) {
        budget.tick();
        if (xml.readNext() == QXmlStreamReader::Characters)
            budget.takeText(xml.text().size());
    }
    if (xml.hasError())
        malformed(QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
    if (!sawChannel)
        malformed(QStringLiteral("no <channel>"));
    // Items we cannot read are passed over while another one can be offered; if none can, that is news.
    if (!newest && !problems.isEmpty())
        malformed(problems.first());
    // Written only on success; when parsing throws, the caller's list keeps what it held. The
    // pointer may be null.
    if (skipped)
        *skipped = problems;
    return newest;
}

} // namespace talvo
