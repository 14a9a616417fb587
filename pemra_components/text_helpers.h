#pragma once

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QString>

namespace talvo {

// Markdown as body text scaled by 1.2; a link with a target opens in the system browser.
class MarkdownText : public QLabel {
    Q_OBJECT
public:
    explicit MarkdownText(const QString& markdown, QWidget* parent = nullptr);
    // What a click on a link does.
    void openLink(const QString& target);
    const QString& markdown() const { return m_markdown; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void render();
    QString m_markdown;
    int m_renderedFor = -1;
};

// The application's package information, from the build.
struct PackageInfo {
    QString version;
    QString buildNumber;
    static PackageInfo current();
};

// "Version: " + version + " (" + build number + ")" and a line break.
QString appVersionText(const PackageInfo& info);

class AppVersionText : public QLabel {
    Q_OBJECT
public:
    explicit AppVersionText(QWidget* parent = nullptr);
    explicit AppVersionText(const PackageInfo& info, QWidget* parent = nullptr);
};

// The date formatted by the pattern ("dd.MM.yyyy HH:mm", "d. MMMM yyyy") in the default locale,
// or in `locale` (month and day names follow its language).
QString buildDateTimeText(const QDateTime& date, const QString& pattern);
QString buildDateTimeText(const QDateTime& date, const QString& pattern, const QLocale& locale);

enum class PemraAssetType { png, svg };

// An image packaged with the application.
struct TalvoAsset {
    QString path;
    PemraAssetType type = PemraAssetType::png;

    QImage toAssetImage() const;
    static TalvoAsset logo();
};

} // namespace talvo
