/*
 * Builds a page as a fixed-height bar above a stretching body, plus the headings used inside
 * pages. The bar holds three children, leading, middle and trailing, which no layout manages:
 * layoutParts places them by hand from their size hints on each show and resize and after a back
 * button is added. That button comes from the constructor when the caller passes a back action,
 * otherwise from the first showEvent if the parent chain holds a suitable routed page. Both ways
 * go through addBackButton.
 */
#include "pemra_components/page_container.h"

#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "pemra_components/icons.h"
#include "pemra_components/overlay_host.h"
#include "pemra_components/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace talvo {

namespace {
TappableStyle symbolStyle(const QString& tooltip)
{
    TappableStyle s;
    s.radius = 8;
    s.tooltip = tooltip;
    s.padding = QMargins(6, 6, 6, 6);
    return s;
}
} // namespace

PageHeaderSymbolAction::PageHeaderSymbolAction(
    const QString& icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : SimpleTappable(symbolStyle(tooltip), std::move(onTap), new Icon(icon, 24, ColorRoles::contrast()), parent)
{
    setObjectName(QStringLiteral("PageHeaderSymbolAction"));
}

// The actions become children of m_trailing in list order, left to right. With a titleWidget the
// title string is not used and m_title stays null, so titleLabel() returns null and layoutParts
// skips eliding.
PageHeader::PageHeader(const QString& title, QList<QWidget*> actions, std::optional<PageHeaderBackAction> backAction,
    QWidget* titleWidget, QWidget* parent)
    : QWidget(parent)
    , m_backAction(std::move(backAction))
{
    setObjectName(QStringLiteral("PageHeader"));
    setFixedHeight(kHeight);
    m_leading = new QWidget(this);
    auto* ll = new QHBoxLayout(m_leading);
    ll->setContentsMargins(0, 0, 0, 0);
    m_trailing = new QWidget(this);
    auto* tl = new QHBoxLayout(m_trailing);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(4);
    for (auto* a : actions)
        tl->addWidget(a);
    if (titleWidget) {
        m_middle = titleWidget;
        titleWidget->setParent(this);
    } else {
        m_title = makeLabel(title, 16, Typography::semiBold, ColorRoles::foreground(), this);
        m_title->setObjectName(QStringLiteral("pageTitle"));
        m_title->setAlignment(Qt::AlignCenter);
        m_middle = m_title;
    }
    // A back action whose function is empty still asks for a button; a tap on it then closes the
    // route. This must come after the three parts exist, because addBackButton ends in
    // layoutParts, which reads them all.
    if (m_backAction) {
        auto back = m_backAction->action;
        addBackButton([this, back] {
            if (back)
                back(this);
            else
                OverlayHost::closeRoute(this);
        });
    }
}

void PageHeader::addBackButton(std::function<void()> onTap)
{
    TappableStyle s;
    s.radius = 8;
    s.padding = QMargins(4, 4, 6, 4);
    auto* button
        = new SimpleTappable(s, std::move(onTap), new Icon(QStringLiteral("chevron_left"), 28, ColorRoles::contrast()));
    button->setObjectName(QStringLiteral("pageBackButton"));
    m_leading->layout()->addWidget(button);
    m_back = button;
    // made after the actions, it still comes first for Tab: it stands on the left
    QWidget* previous = button;
    // The search is recursive, so focusable widgets nested inside an action join the chain too.
    // The bit test accepts Qt::StrongFocus but passes over Qt::ClickFocus and Qt::NoFocus. Two
    // actions give the order back, first, second.
    for (QWidget* w : m_trailing->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) {
            setTabOrder(previous, w);
            previous = w;
        }
    nameBackButton();
    layoutParts();
}

// Runs when the button is made and again on each show, since the texts may not be found on the
// first try. A name that is already set is kept.
void PageHeader::nameBackButton()
{
    // the chevron paints no word; assistive technology reads the localized "back"
    if (m_back && m_back->accessibleName().isEmpty())
        if (const auto* texts = ComponentsLocalizations::of(this))
            m_back->setAccessibleName(texts->back());
}

void PageHeader::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    nameBackButton();
    // The parent chain is searched only on the first show, whether or not it finds a page: in the
    // constructor the header may have no parent yet. A header with its own back action never
    // searches.
    if (!m_autoBackChecked && !m_backAction) {
        m_autoBackChecked = true;
        // a page pushed over another page gets the automatic back button
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            // A page that is also an OverlayRoute gives no button, and the walk goes on to its
            // parents. The break keeps the header to a single back button.
            if (qobject_cast<RoutedPage*>(w) && !qobject_cast<OverlayRoute*>(w)) {
                addBackButton([this] { OverlayHost::closeRoute(this); });
                // Qt shows the existing children before it sends the parent's show event, so a
                // button made here needs its own show() to appear at once.
                m_back->show();
                break;
            }
        }
    }
    // Layouts leave hidden widgets out of their size hints, so this pass has to follow show() to
    // give the leading box the width of a new button.
    layoutParts();
}

void PageHeader::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutParts();
}

void PageHeader::layoutParts()
{
    const int margin = 8;
    const QSize lead = m_leading->sizeHint();
    const QSize trail = m_trailing->sizeHint();
    m_leading->setGeometry(margin, (height() - lead.height()) / 2, lead.width(), lead.height());
    m_trailing->setGeometry(
        width() - margin - trail.width(), (height() - trail.height()) / 2, trail.width(), trail.height());
    // the title stays centred in the bar while it fits between both ends
    const int side = std::max(lead.width(), trail.width()) + margin + 8;
    const int w = std::max(0, width() - 2 * side);
    // A plain widget without a layout reports a size hint of -1, and then the middle part takes
    // the whole bar height.
    const int h = std::min(height(), m_middle->sizeHint().height() > 0 ? m_middle->sizeHint().height() : height());
    m_middle->setGeometry(side, (height() - h) / 2, w, h);
    if (m_title) {
        const QFontMetrics fm(m_title->font());
        // The label's own text is overwritten with the elided one, so the first pass stores the
        // full title in a property. From then on that property is the source, and a bar that grows
        // wider can show the whole title again.
        const QString full
            = m_title->property("fullText").isValid() ? m_title->property("fullText").toString() : m_title->text();
        m_title->setProperty("fullText", full);
        m_title->setText(fm.elidedText(full, Qt::ElideRight, w));
    }
}

void PageHeader::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.fillRect(rect(), withAlpha(t.bar, 0.94));
    p.setPen(QPen(QColor(0, 0, 0, 77), 0));
    // Half a pixel up puts the line in the middle of the last pixel row, at 47.5 for a height of
    // 48. A pen of width 0 is one pixel wide at any scale.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

PageContainer::PageContainer(const QString& title, QWidget* body, QList<QWidget*> actions,
    std::optional<PageHeaderBackAction> backAction, QWidget* titleWidget, QWidget* parent)
    : QWidget(parent)
    , m_body(body)
{
    setObjectName(QStringLiteral("PageContainer"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The header is made without a parent and adopted by the layout on the next line, so its
    // constructor can't see which page it belongs to.
    m_header = new PageHeader(title, std::move(actions), std::move(backAction), titleWidget);
    l->addWidget(m_header);
    // Without a body the stretch takes the remaining height and holds the bar at the top.
    if (body)
        l->addWidget(body, 1);
    else
        l->addStretch(1);
}

SectionHeader::SectionHeader(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("SectionHeader"));
    setFont(Typography::font(16, Typography::semiBold));
    // Plain text keeps a heading that contains "<" or "&" from being read as rich text.
    setTextFormat(Qt::PlainText);
}

SectionPadding::SectionPadding(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(16, 0, 16, 0);
    l->setSpacing(0);
    if (child)
        l->addWidget(child);
}

PaddedSectionHeader::PaddedSectionHeader(const QString& text, QWidget* parent)
    : SectionPadding(new SectionHeader(text), parent)
{
    setObjectName(QStringLiteral("PaddedSectionHeader"));
}

SectionHeaderWithActions::SectionHeaderWithActions(const QString& text, QList<QWidget*> actions, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SectionHeaderWithActions"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    // The heading takes all spare width, which pushes the actions to the right end.
    l->addWidget(new SectionHeader(text), 1);
    for (auto* a : actions)
        l->addWidget(a, 0, Qt::AlignVCenter);
}

} // namespace talvo
