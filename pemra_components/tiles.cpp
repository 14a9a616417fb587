/*
 * Builds the rows and cards of a settings list. A Tile turns its TileOptions into a content
 * widget, hands that to SimpleTappable together with the tap callback, and then finds its labels
 * and arrow again by type or object name. SwitchTile and TileGradientCard only prepare options for
 * such a tile, while the cards paint a background behind a column of widgets. Widgets passed in
 * are reparented by the layouts, so the finished row or card owns them. Colours painted here are
 * looked up from the theme at each paint.
 */
#include "pemra_components/tiles.h"

#include "pemra_components/icons.h"
#include "pemra_components/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace talvo {

TileArrowIndicator::TileArrowIndicator(bool enabled, QWidget* parent)
    : QWidget(parent)
    , m_enabled(enabled)
{
    setObjectName(QStringLiteral("TileArrowIndicator"));
    setFixedSize(20, 20);
    // Lets clicks on the arrow fall through to the tile below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TileArrowIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor c = withAlpha(Theme::of(this).divider, m_enabled ? 1.0 : 0.5);
    Icons::paint(p, rect(), QStringLiteral("chevron_right"), c, 20);
}

namespace {
TappableStyle tileStyle(const TileOptions& o)
{
    TappableStyle s;
    // The radius applies only at the ends marked as rounded: radius 8 with just roundedBottom set
    // gives 0 at the top and 8 at the bottom, so stacked rows join without gaps at the corners.
    s.radius = Radii::vertical(o.roundedTop ? o.radius : 0, o.roundedBottom ? o.radius : 0);
    s.scaleOnPress = false;
    return s;
}
} // namespace

namespace {
// Texts placed here without a style of their own read in 15-point bold, white on dark, black on light.
class TrailingArea : public QWidget {
public:
    TrailingArea()
    {
        setObjectName(QStringLiteral("tileTrailing"));
        setFont(Typography::font(15, Typography::bold));
    }

protected:
    // The theme depends on the ancestors, which are not known in the constructor, so the text
    // colour is settled on showing. Children without a palette of their own inherit it.
    void showEvent(QShowEvent* e) override
    {
        QPalette pal = palette();
        const QColor c = Theme::of(this).isDark() ? QColor(Qt::white) : QColor(Qt::black);
        // Skips setPalette when the colour already fits, which avoids a needless palette change
        // through all children.
        if (pal.color(QPalette::WindowText) != c) {
            pal.setColor(QPalette::WindowText, c);
            setPalette(pal);
        }
        QWidget::showEvent(e);
    }
};
} // namespace

// Runs before the Tile's own members exist, so it is static and works from the options alone. A
// supplied title or subtitle widget wins over the matching text, and an empty text adds no label.
QWidget* Tile::buildContent(TileOptions& o)
{
    TileArrowIndicator* arrow = nullptr;
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    if (o.leading)
        row->addWidget(o.leading, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    // Fades only the labels made here; widgets passed in keep their own look when the tile is
    // disabled.
    const double textOpacity = o.enabled ? 1.0 : 0.38;
    if (o.titleWidget) {
        texts->addWidget(o.titleWidget);
    } else if (!o.title.isEmpty()) {
        auto* t = makeLabel(o.title, 15, Typography::medium, ColorRoles::foreground());
        // The constructor finds the label by this name, so the two must change together. The same
        // holds for tileSubtitle.
        t->setObjectName(QStringLiteral("tileTitle"));
        t->setWordWrap(true);
        t->setOpacity(textOpacity);
        texts->addWidget(t);
    }
    if (o.subtitleWidget) {
        texts->addWidget(o.subtitleWidget);
    } else if (!o.subtitle.isEmpty()) {
        auto* s = makeLabel(o.subtitle, 13, Typography::regular, ColorRoles::muted());
        s->setObjectName(QStringLiteral("tileSubtitle"));
        s->setWordWrap(true);
        s->setOpacity(textOpacity);
        texts->addWidget(s);
    }
    // The stretch of 1 gives the texts all spare width, which pushes the trailing area to the
    // right edge.
    row->addLayout(texts, 1);

    if (o.trailing || o.showArrow) {
        auto* trailing = new TrailingArea;
        auto* tl = new QHBoxLayout(trailing);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(2);
        if (o.trailing)
            tl->addWidget(o.trailing, 0, Qt::AlignVCenter);
        if (o.showArrow) {
            arrow = new TileArrowIndicator(o.enabled);
            tl->addWidget(arrow, 0, Qt::AlignVCenter);
        }
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return content;
}

// The base class is initialised before m_options, so the options are still whole while the style,
// callback and content are taken from them, and only then moved. A disabled tile passes an empty
// callback.
Tile::Tile(TileOptions options, QWidget* parent)
    : SimpleTappable(
        tileStyle(options), options.enabled ? options.onTap : std::function<void()>(), buildContent(options), parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("Tile"));
    // These pointers do not own anything, and a part that is not in the tree leaves null, so
    // callers have to check.
    m_arrow = findChild<TileArrowIndicator*>();
    m_titleLabel = findChild<QLabel*>(QStringLiteral("tileTitle"));
    m_subtitleLabel = findChild<QLabel*>(QStringLiteral("tileSubtitle"));
}

// Returned without a parent or style; font and colour come from the trailing area once the label
// is placed there.
QLabel* Tile::trailingText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("tileTrailingText"));
    return label;
}

QWidget* Tile::leadingIcon(const QString& icon, const QColor& circle, const QColor& iconColor)
{
    return new IconCircle(icon, 16, circle, iconColor, 18);
}

// The options are made by a lambda called on the spot, because the base class needs them before
// the body runs. The platform affinity takes the same path as trailing.
SwitchTile::SwitchTile(const QString& title, const QString& subtitle, bool value, std::function<void(bool)> onChanged,
    bool roundedBottom, TileControlAffinity affinity, QWidget* parent)
    : Tile(
        [&] {
            TileOptions o;
            o.title = title;
            o.subtitle = subtitle;
            o.radius = 8;
            o.roundedTop = false;
            o.roundedBottom = roundedBottom;
            auto* sw = new AdaptiveSwitch(value);
            if (affinity == TileControlAffinity::leading)
                o.leading = sw;
            else
                o.trailing = sw;
            // Captures by value, since the callback outlives the constructor. The value is the one
            // from construction: a tile built with true passes false on each tap, and m_value does
            // not change here.
            o.onTap = [onChanged, value] {
                if (onChanged)
                    onChanged(!value);
            };
            return o;
        }(),
        parent)
    , m_value(value)
{
    setObjectName(QStringLiteral("SwitchTile"));
    m_switch = findChild<AdaptiveSwitch*>();
    // the switch is read as part of its tile
    if (m_switch)
        m_switch->setAccessibleName(title);
}

PemraGradientCard::PemraGradientCard(QWidget* child, QMargins padding, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PemraGradientCard"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(padding);
    l->setSpacing(0);
    // The child may be null, in which case the layout stays empty for a subclass to fill.
    if (child)
        l->addWidget(child);
}

void PemraGradientCard::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Falls back to the material primary when a theme has no container colour.
    const QColor base = t.primaryContainer.isValid() ? t.primaryContainer : t.materialPrimary;
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, withAlpha(base, 0.3));
    g.setColorAt(1, withAlpha(base, 0.1));
    // The inset of half a pixel centres the 1-pixel outline on the pixels and keeps it inside the
    // widget: a width of 100 is drawn from 0.5 to 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(g);
    p.setPen(QPen(withAlpha(t.materialPrimary, 0.1), 1));
    p.drawPath(roundedPath(r, 16));
}

// Passes no child to the base because the tile is only built in the body; it then goes into the
// layout the base constructor has already installed.
TileGradientCard::TileGradientCard(QWidget* content, std::function<void()> onTap, QWidget* parent)
    : PemraGradientCard(nullptr, {}, parent)
{
    setObjectName(QStringLiteral("TileGradientCard"));
    TileOptions o;
    o.subtitleWidget = content;
    o.onTap = std::move(onTap);
    o.radius = 12;
    o.roundedTop = true;
    o.roundedBottom = true;
    o.enabled = true;
    m_tile = new Tile(std::move(o));
    layout()->addWidget(m_tile);
}

MaterialCard::MaterialCard(const QList<QWidget*>& children, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MaterialCard"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The widgets stack in list order, with no gap between them.
    for (auto* c : children)
        l->addWidget(c);
}

void MaterialCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 8), Theme::of(this).card);
}

} // namespace talvo
