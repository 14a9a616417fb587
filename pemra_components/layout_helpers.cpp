/*
 * Builds the scrolling views: width-limited containers, the sections made from them, and the
 * scroll view that stacks sections and walks the keyboard through their controls. The padded width
 * limit rests on LimitedContainerPadded, which has no layout and computes its child's rectangle
 * itself. A reversed view passes its direction to each section as it is added, and a wrapper hands
 * it on to the list inside. Which item an element shows is settled apart from that, through
 * listItemIndex().
 */
#include "pemra_components/layout_helpers.h"

#include "pemra_components/paint_utils.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace talvo {

void applyScrollBarStyle(QScrollBar* bar)
{
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,0.45); border-radius: 3px; min-height: 32px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(128,128,128,0.7); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}

Gap::Gap(int size, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

LimitedContainer::LimitedContainer(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    setMaximumWidth(kMaxWidth);
}

LimitedContainerPadded::LimitedContainerPadded(
    QWidget* child, int maxHeight, Qt::Alignment alignment, QMargins insets, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_maxHeight(maxHeight)
    , m_alignment(alignment)
    , m_insets(insets)
{
    setObjectName(QStringLiteral("LimitedContainerPadded"));
    if (child) {
        child->setParent(this);
        // No layout manages the child, so its LayoutRequest events are the sign that its wanted
        // size has changed.
        child->installEventFilter(this);
    }
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Takes the child's height for this width, or its size hint when there is none, raises it to the
// minimum size hint and then caps it. The cap comes last and wins: a minimum of 120 under a
// maximum height of 100 gives 100.
int LimitedContainerPadded::childHeightFor(int childWidth) const
{
    if (!m_child)
        return 0;
    int h = m_child->hasHeightForWidth() ? m_child->heightForWidth(childWidth) : m_child->sizeHint().height();
    if (h < 0)
        h = m_child->sizeHint().height();
    h = std::max(h, m_child->minimumSizeHint().height());
    return std::min(h, m_maxHeight);
}

QSize LimitedContainerPadded::sizeHint() const
{
    if (!m_child)
        return QSize(m_insets.left() + m_insets.right(), m_insets.top() + m_insets.bottom());
    const int w = std::min(m_child->sizeHint().width(), kMaxWidth);
    return QSize(w + m_insets.left() + m_insets.right(), childHeightFor(w) + m_insets.top() + m_insets.bottom());
}

QSize LimitedContainerPadded::minimumSizeHint() const
{
    // never force the surrounding view wider than the window: the child is laid out in what there is
    return QSize(m_insets.left() + m_insets.right(), 0);
}

int LimitedContainerPadded::heightForWidth(int width) const
{
    // With insets of 16 at each side, a width of 1000 leaves 968 and the child is measured at 800;
    // a width of 400 measures it at 368. Below 32 the result is held at 0.
    const int cw = std::min(kMaxWidth, std::max(0, width - m_insets.left() - m_insets.right()));
    return childHeightFor(cw) + m_insets.top() + m_insets.bottom();
}

QRect LimitedContainerPadded::childRect(const QSize& size) const
{
    // In a box 1000 wide with side insets of 16, inner starts at 16 and is 968 wide; a centred
    // child gets 800 and x = 16 + 168 / 2 = 100.
    const QRect inner = QRect(QPoint(0, 0), size).marginsRemoved(m_insets);
    const int w = std::min(kMaxWidth, inner.width());
    const int h = std::min(inner.height(), childHeightFor(w));
    int x = inner.left() + (inner.width() - w) / 2;
    // QRect::right() is the last column inside the rectangle, one less than left + width, hence
    // the + 1 here and for bottom() below.
    if (m_alignment & Qt::AlignLeft)
        x = inner.left();
    else if (m_alignment & Qt::AlignRight)
        x = inner.right() + 1 - w;
    int y = inner.top();
    if (m_alignment & Qt::AlignVCenter)
        y = inner.top() + (inner.height() - h) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = inner.bottom() + 1 - h;
    return QRect(x, y, w, h);
}

void LimitedContainerPadded::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(childRect(size()));
}

bool LimitedContainerPadded::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_child && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // If the box keeps its size no resizeEvent follows, so the child is placed here as well.
        m_child->setGeometry(childRect(size()));
    }
    return QWidget::eventFilter(watched, event);
}

QList<QWidget*> ScrollBody::tabStops() const
{
    QList<QWidget*> stops;
    // Controls that hand their focus to a proxy are left out, since the proxy is the one that
    // holds it. Visibility is judged relative to the content, so controls scrolled out of view
    // still count.
    for (QWidget* w : m_content->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled() && w->isVisibleTo(m_content))
            stops << w;
    std::stable_sort(stops.begin(), stops.end(), [this](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(m_content, QPoint(0, 0));
        const QPoint pb = b->mapTo(m_content, QPoint(0, 0));
        // a row's controls share a line when their tops are close
        if (std::abs(pa.y() - pb.y()) > 4)
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    return stops;
}

bool ScrollBody::focusNextPrevChild(bool next)
{
    QWidget* focus = QApplication::focusWidget();
    const QList<QWidget*> stops = tabStops();
    // Standing on the body itself counts as just before the first stop: Tab gives -1 + 1 = 0, the
    // first control, and Shift+Tab gives 0 - 1 = -1, which leads out of the body.
    const qsizetype at = focus == this ? (next ? -1 : 0) : stops.indexOf(focus);
    if (focus != this && at < 0)
        return QScrollArea::focusNextPrevChild(next);
    const qsizetype to = at + (next ? 1 : -1);
    if (to >= 0 && to < stops.size()) {
        stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        ensureWidgetVisible(stops[to]);
        return true;
    }
    // Shift+Tab on the first control stops at the body itself if that takes Tab focus; the next
    // Shift+Tab then leaves it.
    if (!next && focus != this && (focusPolicy() & Qt::TabFocus)) {
        setFocus(Qt::BacktabFocusReason);
        return true;
    }
    // out of the body: the first control of the window's chain beyond it
    auto usable = [this](QWidget* w) {
        return w != this && !isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()
            && !w->focusProxy();
    };
    // The focus chain is a ring, so the walk ends when it comes back to the body; the body's own
    // controls met on the way are passed over by usable().
    for (QWidget* w = next ? nextInFocusChain() : previousInFocusChain(); w && w != this;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain())
        if (usable(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    return QScrollArea::focusNextPrevChild(next);
}

ScrollBody::ScrollBody(bool reverse, QWidget* parent)
    : QScrollArea(parent)
    , m_reverse(reverse)
{
    setObjectName(QStringLiteral("ScrollBody"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("scrollContent"));
    m_content->setAutoFillBackground(false);
    m_layout = new QBoxLayout(reverse ? QBoxLayout::BottomToTop : QBoxLayout::TopToBottom, m_content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // reversed views keep their content at the bottom; the free space is above it
    m_layout->addStretch(1);
    setWidget(m_content);
    m_content->setAutoFillBackground(false);
    applyScrollBarStyle(verticalScrollBar());
    // it takes the keyboard to scroll a page without controls: then it shows so
    addFocusMark(this, 4);
    if (reverse) {
        // The range changes before the value does, so m_stickToEnd still tells whether the view
        // stood at the end of the old range. At value 500 of 500, content that grows the range to
        // 700 moves the value to 700.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
            if (m_stickToEnd)
                verticalScrollBar()->setValue(max);
        });
        // Two pixels of slack: with a maximum of 500, a value of 498 still counts as the end and
        // 497 does not, so later growth leaves the reader in place.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { m_stickToEnd = value >= verticalScrollBar()->maximum() - 2; });
    }
}

void ScrollBody::addSection(QWidget* section)
{
    if (auto* sliver = qobject_cast<SliverSection*>(section))
        sliver->setAxisReversed(m_reverse);
    // insert before the trailing stretch
    m_layout->insertWidget(m_layout->count() - 1, section);
}

SliverChild::SliverChild(QWidget* child, Qt::Alignment crossAlignment, QWidget* parent)
    : SliverSection(parent)
{
    setObjectName(QStringLiteral("SliverChild"));
    auto* column = new QWidget;
    auto* cl = new QVBoxLayout(column);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    if (child)
        cl->addWidget(child, 0, crossAlignment);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new LimitedContainerPadded(
        column, std::numeric_limits<int>::max(), Qt::AlignTop | Qt::AlignHCenter, QMargins(16, 0, 16, 0)));
}

namespace {
QWidget* columnOf(const QList<QWidget*>& children, Qt::Alignment crossAlignment)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (auto* c : children)
        l->addWidget(c, 0, crossAlignment);
    return w;
}
} // namespace

// The alignment is applied to each child inside the column; the column itself gets none, so it
// fills the width it is offered.
SliverColumn::SliverColumn(const QList<QWidget*>& children, Qt::Alignment crossAlignment, QWidget* parent)
    : SliverChild(columnOf(children, crossAlignment), {}, parent)
{
    setObjectName(QStringLiteral("SliverColumn"));
}

SliverGap::SliverGap(int size, QWidget* parent)
    : SliverSection(parent)
{
    setObjectName(QStringLiteral("SliverGap"));
    setFixedHeight(size);
}

LimitedSliverPadded::LimitedSliverPadded(SliverSection* sliver, QWidget* parent)
    : SliverSection(parent)
    , m_sliver(sliver)
{
    setObjectName(QStringLiteral("LimitedSliverPadded"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new LimitedContainerPadded(
        sliver, std::numeric_limits<int>::max(), Qt::AlignTop | Qt::AlignHCenter, QMargins(16, 0, 16, 0)));
}

// addSection() sees just this wrapper, so the direction has to be passed on or the list inside
// would keep running downwards.
void LimitedSliverPadded::setAxisReversed(bool reversed)
{
    if (m_sliver)
        m_sliver->setAxisReversed(reversed);
}

// For 3 items reversed, elements 0, 1, 2 show items 2, 1, 0. In a reversed view the elements are
// also stacked upwards, so item 0 ends up at the top again and the last item at the bottom, where
// the view starts.
int listItemIndex(int element, int count, bool reverse)
{
    return reverse ? count - 1 - element : element;
}

namespace detail {

SliverListBase::SliverListBase(int spaceBelow, QWidget* parent)
    : SliverSection(parent)
    , m_space(spaceBelow)
{
    m_layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void SliverListBase::setAxisReversed(bool reversed)
{
    m_layout->setDirection(reversed ? QBoxLayout::BottomToTop : QBoxLayout::TopToBottom);
}

int SliverListBase::elementCount() const
{
    return m_layout->count();
}

QWidget* SliverListBase::element(int index) const
{
    auto* item = m_layout->itemAt(index);
    if (!item || !item->widget())
        return nullptr;
    auto* holder = item->widget();
    return holder->property("listElement").value<QWidget*>();
}

// Each element sits in a holder whose bottom margin is the space below it, so the space stays
// below in either direction. A null element still gets a holder, which keeps the element numbers
// in step with the items.
void SliverListBase::addElement(QWidget* element)
{
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, m_space);
    l->setSpacing(0);
    if (element)
        l->addWidget(element);
    holder->setProperty("listElement", QVariant::fromValue(element));
    m_layout->addWidget(holder);
}

} // namespace detail

} // namespace talvo
