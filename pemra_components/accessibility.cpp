/*
 * Connects the library's widgets to Qt's accessibility layer. install() registers a factory, Qt
 * calls it with a widget when an interface is wanted, and the ControlInterface it returns answers
 * by casting the widget and reading it at that moment. The setters reach that interface only
 * through dynamic properties on the widget: they write the property first and send a change event
 * afterwards, so a reader that reacts by asking state() gets the new value. Names fall back step
 * by step to the label texts collected below the widget.
 */
#include "pemra_components/accessibility.h"

#include "pemra_components/controls.h"
#include "pemra_components/modal.h"
#include "pemra_components/modal_route.h"
#include "pemra_components/tappable.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocumentFragment>

namespace talvo {

namespace {

// Dynamic property names shared by the setters, the factory and ControlInterface. An invalid value
// means no override, which differs from a stored false.
const char* const kRole = "talvoAccessibleRole";
const char* const kSelected = "talvoAccessibleSelected";
const char* const kChecked = "talvoAccessibleChecked";

bool isControl(const QWidget* w)
{
    return qobject_cast<const Tappable*>(w) || qobject_cast<const Button*>(w);
}

// state(), actionNames() and doAction() all ask here, so the disabled flag and the offered action
// agree.
bool hasAction(const QWidget* w)
{
    if (auto* t = qobject_cast<const Tappable*>(w))
        return t->hasAction();
    if (auto* b = qobject_cast<const Button*>(w))
        return b->hasAction();
    return false;
}

QString labelText(const QLabel* label)
{
    const QString text = label->text();
    // Markup must not end up in a spoken name: a rich label with bold tags around Save yields just
    // "Save".
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

void collectText(const QWidget* widget, QStringList& out)
{
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<const QWidget*>(child);
        // Separate windows and nested controls are skipped together with everything below them.
        // The widget first passed in is not tested, so a button can still gather the labels inside
        // itself.
        if (!w || w->isWindow() || isControl(w))
            continue;
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            // the full title of an elided header label is kept aside
            const QVariant full = label->property("fullText");
            const QString text = full.isValid() ? full.toString() : labelText(label);
            if (!text.trimmed().isEmpty())
                out << text.trimmed();
            continue;
        }
        // An accessible name stands for the whole subtree, so the labels below it are not added as
        // well.
        if (!w->accessibleName().isEmpty()) {
            out << w->accessibleName();
            continue;
        }
        collectText(w, out);
    }
}

QString modalTitle(const ModalRoute* route)
{
    if (!route->accessibleName().isEmpty())
        return route->accessibleName();
    if (auto* title = route->findChild<ModalTitle*>())
        return title->text();
    if (auto* title = route->findChild<QLabel*>(QStringLiteral("cupertinoTitle")))
        return title->text();
    // Fields 0 to 5 are the first six words: "a b c d e f g" becomes "a b c d e f".
    return Accessibility::textOf(route->card()).section(QLatin1Char(' '), 0, 5);
}

// One interface for every painted control of the library; role, name and state are read live, so a
// rebuilt or relabelled control never shows stale words.
class ControlInterface : public QAccessibleWidget {
public:
    explicit ControlInterface(QWidget* w)
        : QAccessibleWidget(w)
    {
    }

    QAccessible::Role role() const override
    {
        const QWidget* w = widget();
        const QVariant forced = w->property(kRole);
        if (forced.isValid())
            return static_cast<QAccessible::Role>(forced.toInt());
        // Tested before the Button case, so a Button marked through setChecked reports CheckBox,
        // and actionNames() then offers toggle instead of press.
        if (w->property(kChecked).isValid() || qobject_cast<const AdaptiveSwitch*>(w)
            || qobject_cast<const SwitchTile*>(w))
            return QAccessible::CheckBox;
        if (qobject_cast<const ModalRoute*>(w))
            return QAccessible::Dialog;
        if (qobject_cast<const Toast*>(w))
            return QAccessible::AlertMessage;
        if (qobject_cast<const Button*>(w))
            return QAccessible::Button;
        if (auto* tile = qobject_cast<const Tile*>(w); tile && !tile->options().enabled)
            return QAccessible::Button; // a disabled choice is still a control, shown as unavailable
        if (auto* t = qobject_cast<const Tappable*>(w))
            return t->hasAction() ? QAccessible::Button : QAccessible::Grouping;
        return QAccessible::Client;
    }

    QString text(QAccessible::Text t) const override
    {
        const QWidget* w = widget();
        if (t == QAccessible::Name) {
            if (!w->accessibleName().isEmpty())
                return w->accessibleName();
            return name();
        }
        if (t == QAccessible::Description) {
            if (!w->accessibleDescription().isEmpty())
                return w->accessibleDescription();
            // The subtitle is given only beside a title; without one, name() can fall back to the
            // texts inside the tile.
            if (auto* tile = qobject_cast<const Tile*>(w); tile && !tile->options().title.isEmpty())
                return tile->options().subtitle;
            if (auto* toast = qobject_cast<const Toast*>(w))
                return toast->spec().subtitle.value_or(QString());
            return {};
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QWidget* w = widget();
        // A control without an action is not focusable, but it counts as disabled only in an
        // interactive role. A plain Tappable reports Grouping and keeps the base value, while one
        // given the ListItem role becomes disabled.
        if (isControl(w) && !hasAction(w)) {
            const QAccessible::Role r = role();
            s.disabled
                = s.disabled || r == QAccessible::Button || r == QAccessible::CheckBox || r == QAccessible::ListItem;
            s.focusable = false;
        }
        // The property wins over a switch's own value, as it does in role().
        const QVariant checked = w->property(kChecked);
        if (checked.isValid()) {
            s.checkable = true;
            s.checked = checked.toBool();
        } else if (auto* sw = qobject_cast<const AdaptiveSwitch*>(w)) {
            s.checkable = true;
            s.checked = sw->value();
        } else if (auto* tile = qobject_cast<const SwitchTile*>(w)) {
            s.checkable = true;
            s.checked = tile->value();
        }
        const QVariant selected = w->property(kSelected);
        if (selected.isValid()) {
            s.selectable = true;
            s.selected = selected.toBool();
        }
        if (qobject_cast<const ModalRoute*>(w))
            s.modal = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // The action goes in front of the base class's names and follows role(); doAction()
        // accepts either name.
        if (hasAction(widget())) {
            if (role() == QAccessible::CheckBox)
                names.prepend(toggleAction());
            else
                names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override
    {
        QWidget* w = widget();
        if ((action == pressAction() || action == toggleAction()) && hasAction(w)) {
            if (auto* b = qobject_cast<Button*>(w))
                b->click();
            else if (auto* t = qobject_cast<Tappable*>(w))
                t->tap();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QString name() const
    {
        const QWidget* w = widget();
        if (auto* route = qobject_cast<const ModalRoute*>(w))
            return modalTitle(route);
        if (auto* toast = qobject_cast<const Toast*>(w))
            return toast->spec().title;
        if (auto* b = qobject_cast<const Button*>(w)) {
            if (!b->label().isEmpty())
                return b->label();
            if (!b->toolTip().isEmpty())
                return b->toolTip();
            // Last resort for a button with neither label nor tooltip: an icon name like
            // "arrow_back" is read as "arrow back".
            return QString(b->iconName()).replace(QLatin1Char('_'), QLatin1Char(' '));
        }
        if (auto* t = qobject_cast<const Tappable*>(w)) {
            if (!t->style().tooltip.isEmpty())
                return t->style().tooltip;
            if (t->tooltip() && !t->tooltip()->text().isEmpty())
                return t->tooltip()->text();
        }
        if (auto* tile = qobject_cast<const Tile*>(w); tile && !tile->options().title.isEmpty())
            return tile->options().title;
        return Accessibility::textOf(w);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    // Qt asks with the widget's own class name and then with those of its base classes, so a
    // subclass of a listed type is covered without an entry.
    static const QStringList ours { QStringLiteral("talvo::Tappable"), QStringLiteral("talvo::Button"),
        QStringLiteral("talvo::AdaptiveSwitch"), QStringLiteral("talvo::ModalRoute"), QStringLiteral("talvo::Toast") };
    // A plain QWidget qualifies only through one of the properties, so set them before its
    // interface is first requested; Qt caches the interface it gets. Returning null lets Qt go on
    // looking elsewhere.
    if (ours.contains(className)
        || (className == QLatin1String("QWidget")
            && (w->property(kRole).isValid() || w->property(kSelected).isValid() || w->property(kChecked).isValid())))
        return new ControlInterface(w);
    return nullptr;
}

// The flags set by `mark` say which state bits changed, not their new values; the listener reads
// those from state().
void notifyState(QWidget* widget, void (*mark)(QAccessible::State&))
{
    QAccessible::State changed;
    mark(changed);
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

namespace Accessibility {

void install()
{
    // The static initialiser runs once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void setRole(QWidget* widget, QAccessible::Role role)
{
    widget->setProperty(kRole, static_cast<int>(role));
}

void setSelected(QWidget* widget, std::optional<bool> selected)
{
    const QVariant before = widget->property(kSelected);
    // An invalid QVariant removes the dynamic property, so state() no longer reports the widget as
    // selectable. Writing the same value again sends no event.
    widget->setProperty(kSelected, selected ? QVariant(*selected) : QVariant());
    if (before != widget->property(kSelected))
        notifyState(widget, [](QAccessible::State& s) { s.selected = true; });
}

void setChecked(QWidget* widget, std::optional<bool> checked)
{
    const QVariant before = widget->property(kChecked);
    widget->setProperty(kChecked, checked ? QVariant(*checked) : QVariant());
    // Switching off also passes checked = true here, because the flag only names the bit that
    // changed.
    if (before != widget->property(kChecked))
        notifyState(widget, [](QAccessible::State& s) { s.checked = true; });
}

QString textOf(const QWidget* widget)
{
    if (!widget)
        return {};
    // collectText() looks only at children, so a label passed in directly has to be read here.
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return labelText(label);
    QStringList parts;
    collectText(widget, parts);
    return parts.join(QLatin1Char(' '));
}

void announceAlert(QWidget* widget)
{
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace Accessibility

} // namespace talvo
