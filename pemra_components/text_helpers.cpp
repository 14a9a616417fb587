/*
 * Provides small text and asset helpers: a label that renders markdown in the theme's colours, the
 * version label, date formatting and packaged images. MarkdownText keeps its source and turns it
 * into HTML through a temporary QTextDocument, once when built and again on showing if the
 * brightness has changed. Clicks on its links come back through QLabel's linkActivated signal to
 * openLink. The other helpers hold no shared state.
 */
#include "pemra_components/text_helpers.h"

#include "pemra_utils/async.h"
#include "pemra_utils/routing.h"
#include "pemra_components/theme.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

namespace talvo {

// The font and m_markdown must be set before render(), which reads both. External link opening
// stays off because QLabel would otherwise open links itself and not emit linkActivated.
MarkdownText::MarkdownText(const QString& markdown, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("MarkdownText"));
    setFont(Typography::font(14 * 1.2));
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_markdown = markdown;
    render();
    connect(this, &QLabel::linkActivated, this, &MarkdownText::openLink);
}

// By now the label may have been placed under a different theme than at construction, so the
// brightness is checked again before it appears.
void MarkdownText::showEvent(QShowEvent* event)
{
    render();
    QLabel::showEvent(event);
}

void MarkdownText::render()
{
    // parse the markdown ourselves so spacing and link colour follow the theme
    const Theme& theme = Theme::of(parentWidget() ? parentWidget() : this);
    // The initial -1 matches neither light (0) nor dark (1), so the first call always renders;
    // later calls stop here until the brightness differs.
    if (m_renderedFor == static_cast<int>(theme.brightness))
        return;
    m_renderedFor = static_cast<int>(theme.brightness);
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setIndentWidth(18);
    doc.setMarkdown(m_markdown);
    QTextCursor cursor(&doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat bf = block.blockFormat();
        const bool heading = bf.headingLevel() > 0;
        bf.setTopMargin(heading ? 10 : 0);
        // List items sit close together with 2 below, a heading outside a list gets 10 above and 6
        // below, and a plain paragraph gets 0 above and 10 below.
        bf.setBottomMargin(block.textList() ? 2 : (heading ? 6 : 10));
        cursor.setPosition(block.position());
        cursor.setBlockFormat(bf);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            QTextCharFormat cf = fragment.charFormat();
            cf.setForeground(theme.primary);
            cf.setFontUnderline(false);
            cf.setFontWeight(QFont::DemiBold);
            cursor.setPosition(fragment.position());
            // Keeping the anchor selects exactly the link: position 5 and length 4 select 5 to 9.
            // The format is a changed copy of the fragment's own, so the link target survives
            // setCharFormat.
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(cf);
        }
    }
    setTextFormat(Qt::RichText);
    setText(doc.toHtml());
}

void MarkdownText::openLink(const QString& target)
{
    if (target.isEmpty())
        return;
    startDetached(Routing::launchUrl(target), QStringLiteral("Opening a link"));
}

PackageInfo PackageInfo::current()
{
    return { QStringLiteral(TALVO_VERSION), QStringLiteral(TALVO_BUILD_NUMBER) };
}

// Version 1.2.0 with build 7 gives "Version: 1.2.0 (7)" plus the line break.
QString appVersionText(const PackageInfo& info)
{
    return QStringLiteral("Version: ") + info.version + QStringLiteral(" (") + info.buildNumber + QStringLiteral(")\n");
}

AppVersionText::AppVersionText(QWidget* parent)
    : AppVersionText(PackageInfo::current(), parent)
{
}

AppVersionText::AppVersionText(const PackageInfo& info, QWidget* parent)
    : QLabel(appVersionText(info), parent)
{
    setObjectName(QStringLiteral("AppVersionText"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFont(Typography::font(13));
}

QString buildDateTimeText(const QDateTime& date, const QString& pattern)
{
    // A default-constructed QLocale follows QLocale::setDefault, or the system locale if none was
    // set.
    return buildDateTimeText(date, pattern, QLocale());
}

QString buildDateTimeText(const QDateTime& date, const QString& pattern, const QLocale& locale)
{
    return locale.toString(date, pattern);
}

QImage TalvoAsset::toAssetImage() const
{
    // The ":/" prefix reads from the compiled-in Qt resources, so paths are stored without it. A
    // path that cannot be loaded gives a null image.
    return QImage(QStringLiteral(":/") + path);
}

TalvoAsset TalvoAsset::logo()
{
    return { QStringLiteral("packages/talvo_components/assets/logo/logo.png"), PemraAssetType::png };
}

} // namespace talvo
