/*
 * Lays out the logo, a stretching middle part and the window buttons in one row, paints the
 * theme's bar colour behind them, and turns a held and moved press into a window drag. The
 * constructor builds the row, fixes the tab order and installs an event filter on the whole
 * application, which the destructor takes off again. The filter keeps the state of the current
 * press between events. Both the drag and the two window buttons look up their target through
 * window() at the moment they are used, not when the header is built.
 */
#include "talvo_app/shell/desktop_header.h"

#include "talvo_app/shell/app_logo.h"
#include "pemra_components/components_localizations.h"
#include "talvo_app/desktop_window_utils.h"
#include "pemra_components/icons.h"
#include "pemra_components/overlay_host.h"
#include "pemra_components/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace talvo {

namespace {
// An icon in the header's text colour: white on dark, black on light.
class HeaderIcon : public QWidget {
public:
    HeaderIcon(const QString& name, int size)
        : m_name(name)
        , m_size(size)
    {
        setFixedSize(size, size);
        // Mouse events pass through to the button the icon sits in, so the whole button surface
        // reacts as one.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The theme is looked up at each paint, so a change of theme needs a repaint and no stored
        // colour goes stale.
        QPainter p(this);
        Icons::paint(p, rect(), m_name, Theme::of(this).isDark() ? QColor(Qt::white) : QColor(Qt::black), m_size);
    }

private:
    QString m_name;
    int m_size;
};

class ProductName : public QLabel {
public:
    ProductName()
        : QLabel(QStringLiteral("Talvo"))
    {
        setFont(Typography::font(14, Typography::bold));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // QLabel draws plain text in the palette's WindowText colour, so that is set before the
        // base class paints.
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Theme::of(this).isDark() ? QColor(Qt::white) : QColor(Qt::black));
        setPalette(p);
        QLabel::paintEvent(e);
    }
};

// Climbs the parents from the object itself, so the ancestor counts as inside itself. The climb
// ends at a window: a popup or dialog whose parent is a header button is a surface of its own, and
// presses in it must not move the main window. The comparison comes before the window test, so a
// header that is itself a window still matches. Null gives false.
bool isInside(const QObject* object, const QWidget* ancestor)
{
    for (auto* o = object; o; o = o->parent()) {
        if (o == ancestor)
            return true;
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow())
            return false;
    }
    return false;
}
} // namespace

// The button is made without a parent: the caller has to put it into a layout or give it one.
Tappable* DesktopHeader::makeButton(const QString& icon, const QString& tooltip, std::function<void()> onTap)
{
    TappableStyle style;
    style.width = kButtonSize;
    style.height = kButtonSize;
    style.radius = 8;
    style.tooltip = tooltip;
    // The padding centres the icon: (32 - 16) / 2 = 8 on each side.
    style.padding = QMargins((kButtonSize - kIconSize) / 2, (kButtonSize - kIconSize) / 2,
        (kButtonSize - kIconSize) / 2, (kButtonSize - kIconSize) / 2);
    auto* button = new SimpleTappable(style, std::move(onTap), new HeaderIcon(icon, kIconSize));
    button->setAccessibleName(tooltip);
    return button;
}

DesktopHeader::DesktopHeader(Options options, QWidget* context, DesktopWindowUtils* window, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_window(window)
{
    setObjectName(QStringLiteral("DesktopHeader"));
    // a page opening below it starts at its own first control, not at minimise
    setProperty(OverlayHost::kNotFirstFocusProperty, true);
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(2);

    auto* logoContent = new QWidget;
    auto* logoRow = new QHBoxLayout(logoContent);
    logoRow->setContentsMargins(4, 0, 8, 0);
    logoRow->setSpacing(6);
    logoRow->addWidget(new AppLogo(10));
    logoRow->addWidget(new ProductName);
    TappableStyle logoStyle;
    // 32 - 4 = 28, just what the 36-point header leaves between its two 4-point margins.
    logoStyle.height = kButtonSize - 4;
    logoStyle.radius = 8;
    logoStyle.scaleOnPress = false;
    if (options.onLogo)
        logoStyle.tooltip = QStringLiteral("Zur Startseite");
    m_logo = new SimpleTappable(logoStyle, options.onLogo, logoContent);
    m_logo->setObjectName(QStringLiteral("headerLogoButton"));
    m_logo->setAccessibleName(options.onLogo ? QStringLiteral("Zur Startseite") : QStringLiteral("Talvo"));
    row->addWidget(m_logo, 0, Qt::AlignVCenter);

    // Without middle content an empty widget takes the stretch, which keeps the buttons at the
    // right edge.
    QWidget* middle = options.middle ? options.middle : new QWidget;
    // A name the caller has already given is kept.
    middle->setObjectName(middle->objectName().isEmpty() ? QStringLiteral("headerMiddle") : middle->objectName());
    row->addWidget(middle, 1);

    if (options.onSettings) {
        m_settings = makeButton(QStringLiteral("settings"), QStringLiteral("Einstellungen"), options.onSettings);
        m_settings->setObjectName(QStringLiteral("headerSettingsButton"));
        row->addWidget(m_settings);
    }
    // In the interface's language; the screens around the header are German when none is known yet.
    const ComponentsLocalizations* texts = ComponentsLocalizations::of(context ? context : parent);
    // Static, so the pointer below may refer to it and it is made only once. The labels are read
    // here, at construction.
    static const ComponentsLocalizationsDe german;
    if (!texts)
        texts = &german;
    m_minimize = makeButton(QStringLiteral("minimize"), texts->minimize(), [this] { this->window().minimize(); });
    m_minimize->setObjectName(QStringLiteral("headerMinimizeButton"));
    row->addWidget(m_minimize);
    m_close = makeButton(QStringLiteral("close"), texts->close(), [this] { this->window().close(); });
    m_close->setObjectName(QStringLiteral("headerCloseButton"));
    row->addWidget(m_close);

    // Tab runs from left to right, whatever order the parts were made in.
    QList<QWidget*> order { m_logo };
    // The search goes through all levels of the middle part, but only once: controls added to it
    // later are not linked in here.
    for (auto* w : middle->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    // m_settings is null when no settings action was given and is then left out. The casts give
    // the list one common element type.
    for (auto* w :
        { static_cast<QWidget*>(m_settings), static_cast<QWidget*>(m_minimize), static_cast<QWidget*>(m_close) })
        if (w)
            order << w;
    // Links neighbours pairwise. Without a settings button the last middle control leads straight
    // to minimise.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The header watches presses on all its parts without taking them from the buttons.
    qApp->installEventFilter(this);
}

DesktopHeader::~DesktopHeader()
{
    qApp->removeEventFilter(this);
}

// Hides QWidget::window() inside this class, so a plain window() here means the window operations,
// not the top-level widget. A given `m_window` wins and must outlive the header, since it is a raw
// pointer. A context that has been destroyed reads as null, and the header itself then serves as
// the context.
DesktopWindowUtils& DesktopHeader::window() const
{
    if (m_window)
        return *m_window;
    return DesktopWindowUtils::of(m_context ? m_context.data() : this);
}

void DesktopHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).bar);
}

// Runs for the events of objects all over the application, so it must stay cheap and let through
// what is not its own. An ignored press travels on to the parent widget and is seen again here,
// which only records the same position twice.
bool DesktopHeader::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && isInside(watched, this)) {
            m_pressed = true;
            m_dragging = false;
            // Global coordinates, because each watched widget reports local positions from its own
            // corner.
            m_pressPos = e->globalPosition().toPoint();
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        // Asking for the held button as well keeps a press whose release was not seen from
        // starting a drag later. With a start distance of 10, a move by 6 across and 4 down is
        // enough: 6 + 4 = 10. `m_dragging` lets each press start one drag at most.
        if (m_pressed && !m_dragging && (e->buttons() & Qt::LeftButton)
            && (e->globalPosition().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            window().enableWindowDrag();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(event);
        // Letting go of another button leaves the current press or drag as it is.
        if (e->button() != Qt::LeftButton)
            break;
        const bool dragged = m_dragging;
        m_pressed = m_dragging = false;
        // the end of a drag is no click on the button it started on
        if (dragged && isInside(watched, this))
            return true;
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace talvo
