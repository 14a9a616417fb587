#include "text_helpers.h"

#include "async.h"
#include "routing.h"
#include "theme.h"

namespace talvo {

MarkdownText::MarkdownText(const QString& markdown, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("MarkdownText"));
    setFont(Typography::font(14 * 1.2));
    setTextFormat(Qt::MarkdownText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setText(markdown);
    connect(this, &QLabel::linkActivated, this, &MarkdownText::openLink);
}

void MarkdownText::openLink(const QString& target)
{
    if (target.isEmpty())
        return;
    startDetached(Routing::launchUrl(target), QStringLiteral("Opening a link"));
}

PackageInfo PackageInfo::current()
{
    return {QStringLiteral(TALVO_VERSION), QStringLiteral(TALVO_BUILD_NUMBER)};
}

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
    return buildDateTimeText(date, pattern, QLocale());
}

QString buildDateTimeText(const QDateTime& date, const QString& pattern, const QLocale& locale)
{
    return locale.toString(date, pattern);
}

QImage TalvoAsset::toAssetImage() const
{
    return QImage(QStringLiteral(":/") + path);
}

TalvoAsset TalvoAsset::logo()
{
    return {QStringLiteral("packages/talvo_components/assets/logo/logo.png"), PemraAssetType::png};
}

} // namespace talvo
