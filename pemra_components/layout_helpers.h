#pragma once

#include <QBoxLayout>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <limits>
#include <vector>

namespace talvo {

// The library's slim vertical scroll bar (scroll views and modal pages).
void applyScrollBarStyle(QScrollBar* bar);

// An empty square of s × s.
class Gap : public QWidget {
    Q_OBJECT
public:
    explicit Gap(int size, QWidget* parent = nullptr);
};

// Keeps its (text) child at most 100 wide.
class LimitedContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 100;
    explicit LimitedContainer(QWidget* child, QWidget* parent = nullptr);
};

// Its child at most 800 wide and at most `maxHeight` high, inside the insets, placed by the alignment.
class LimitedContainerPadded : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 800;

    explicit LimitedContainerPadded(QWidget* child, int maxHeight = std::numeric_limits<int>::max(),
        Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter, QMargins insets = {}, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the child goes inside a box of `size`.
    QRect childRect(const QSize& size) const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int childHeightFor(int childWidth) const;
    QWidget* m_child;
    int m_maxHeight;
    Qt::Alignment m_alignment;
    QMargins m_insets;
};

// One section of a ScrollBody. Sections that list elements lay them out against the view's direction.
class SliverSection : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setAxisReversed(bool reversed) { Q_UNUSED(reversed); }
};

// A scroll view made of sections, one below the other. Reversed, it is anchored at the bottom: the
// first section sits at the bottom and the view starts (and stays, while there) at its end.
class ScrollBody : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollBody(bool reverse = false, QWidget* parent = nullptr);
    void addSection(QWidget* section);
    bool isReversed() const { return m_reverse; }
    QWidget* contentWidget() const { return m_content; }
    // Its controls in the order Tab walks them: as they stand on the screen, top to bottom, left to right.
    QList<QWidget*> tabStops() const;

protected:
    // Sections built later (a player delivered after the text below it) would otherwise come last.
    bool focusNextPrevChild(bool next) override;

private:
    bool m_reverse;
    QWidget* m_content;
    QBoxLayout* m_layout;
    bool m_stickToEnd = true;
};

// A full-width column in a LimitedContainerPadded at the top centre with 16 pixels at each side.
class SliverChild : public SliverSection {
    Q_OBJECT
public:
    explicit SliverChild(QWidget* child, Qt::Alignment crossAlignment = {}, QWidget* parent = nullptr);
};

class SliverColumn : public SliverChild {
    Q_OBJECT
public:
    explicit SliverColumn(
        const QList<QWidget*>& children, Qt::Alignment crossAlignment = {}, QWidget* parent = nullptr);
};

class SliverGap : public SliverSection {
    Q_OBJECT
public:
    explicit SliverGap(int size, QWidget* parent = nullptr);
};

// A list section held to at most 800 wide, centred, with 16 pixels at each side.
class LimitedSliverPadded : public SliverSection {
    Q_OBJECT
public:
    explicit LimitedSliverPadded(SliverSection* sliver, QWidget* parent = nullptr);
    void setAxisReversed(bool reversed) override;

private:
    SliverSection* m_sliver;
};

namespace detail {
// The elements of a list section; the base of SliverBodyListItems<T>.
class SliverListBase : public SliverSection {
    Q_OBJECT
public:
    SliverListBase(int spaceBelow, QWidget* parent);
    void setAxisReversed(bool reversed) override;
    int elementCount() const;
    QWidget* element(int index) const;

protected:
    void addElement(QWidget* element);

private:
    int m_space;
    QBoxLayout* m_layout;
};
} // namespace detail

// Element i shows item n − 1 − i when reversed, else item i.
int listItemIndex(int element, int count, bool reverse);

// A list section with one element per item, built in element order.
template <typename T> class SliverBodyListItems : public detail::SliverListBase {
public:
    using ItemBuilder = std::function<QWidget*(QWidget* context, const T& item)>;

    SliverBodyListItems(
        std::vector<T> items, ItemBuilder builder, int spaceBelow = 0, bool reverse = false, QWidget* parent = nullptr)
        : SliverListBase(spaceBelow, parent)
        , m_items(std::move(items))
        , m_reverse(reverse)
    {
        setObjectName(QStringLiteral("SliverBodyListItems"));
        const int n = static_cast<int>(m_items.size());
        for (int i = 0; i < n; ++i)
            addElement(builder(this, m_items[static_cast<std::size_t>(listItemIndex(i, n, m_reverse))]));
    }
    const std::vector<T>& items() const { return m_items; }

private:
    std::vector<T> m_items;
    bool m_reverse;
};

} // namespace talvo
