#pragma once

#include "pemra_components/tappable.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

// The back button of a page header; without an action it closes the innermost route.
struct PageHeaderBackAction {
    std::function<void(QWidget* context)> action;
};

// A 24-pixel icon action of a page header (white on dark, black on light) with its tooltip.
class PageHeaderSymbolAction : public SimpleTappable {
    Q_OBJECT
public:
    PageHeaderSymbolAction(
        const QString& icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr);
};

// The navigation bar: back button, title (one line, elided) or title widget, actions at the end.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;

    PageHeader(const QString& title, QList<QWidget*> actions = {},
        std::optional<PageHeaderBackAction> backAction = std::nullopt, QWidget* titleWidget = nullptr,
        QWidget* parent = nullptr);

    QWidget* backButton() const { return m_back; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void addBackButton(std::function<void()> onTap);
    void nameBackButton();
    void layoutParts();
    std::optional<PageHeaderBackAction> m_backAction;
    QWidget* m_leading;
    QWidget* m_middle;
    QWidget* m_trailing;
    QWidget* m_back = nullptr;
    QLabel* m_title = nullptr;
    bool m_autoBackChecked = false;
};

// A page: the navigation bar with the body below it.
class PageContainer : public QWidget {
    Q_OBJECT
public:
    PageContainer(const QString& title, QWidget* body, QList<QWidget*> actions = {},
        std::optional<PageHeaderBackAction> backAction = std::nullopt, QWidget* titleWidget = nullptr,
        QWidget* parent = nullptr);
    PageHeader* header() const { return m_header; }
    QWidget* body() const { return m_body; }

private:
    PageHeader* m_header;
    QWidget* m_body;
};

// A heading of a section: 16-point, weight 600.
class SectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& text, QWidget* parent = nullptr);
};

// Adds 16 pixels at each side of its child.
class SectionPadding : public QWidget {
    Q_OBJECT
public:
    explicit SectionPadding(QWidget* child, QWidget* parent = nullptr);
};

class PaddedSectionHeader : public SectionPadding {
    Q_OBJECT
public:
    explicit PaddedSectionHeader(const QString& text, QWidget* parent = nullptr);
};

// The header text with actions in a row at the end.
class SectionHeaderWithActions : public QWidget {
    Q_OBJECT
public:
    SectionHeaderWithActions(const QString& text, QList<QWidget*> actions, QWidget* parent = nullptr);
};

} // namespace talvo
