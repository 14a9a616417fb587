/*
 * Collects the gallery entries in one process-wide list and supplies checks and input helpers for
 * shown windows. Entries come in through Registry::add and are read back in order of arrival
 * through Registry::entries. A check is a callable that examines a window and returns an empty
 * string on success, otherwise the text of the first problem it meets.
 */
#include "gallery_registry.h"

#include "app.h"
#include "modal.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>

namespace talvo::gallery {

namespace {
// The list is built on first use, because static Registration objects add to it before main, in no
// fixed order between source files.
std::vector<Entry>& store()
{
    static std::vector<Entry> entries;
    return entries;
}
} // namespace

void Registry::add(Entry entry)
{
    store().push_back(std::move(entry));
}

const std::vector<Entry>& Registry::entries()
{
    return store();
}

// The tests run from existence to detail, so the later ones can use the route and its card without
// null checks. A layoutKind of nullopt or an empty title skips its own test.
Check expectModal(std::optional<int> layoutKind, const QString& title)
{
    return [layoutKind, title](QWidget* window) -> QString {
        auto* app = window->findChild<App*>();
        auto* route = app ? qobject_cast<ModalRoute*>(app->overlay()->topPage()) : nullptr;
        if (!route)
            return QStringLiteral("no modal page open");
        if (!route->isVisible() || !route->card() || !route->card()->isVisible())
            return QStringLiteral("modal page not visible");
        if (route->isLeaving() || route->animationValue() < 1.0)
            return QStringLiteral("modal page not settled (t = %1)").arg(route->animationValue());
        const QRect card = route->cardGeometry();
        if (card.isEmpty() || !route->rect().contains(card))
            return QStringLiteral("modal card outside the window");
        if (layoutKind && static_cast<int>(route->kind()) != *layoutKind)
            return QStringLiteral("modal shown as kind %1, expected %2")
                .arg(static_cast<int>(route->kind()))
                .arg(*layoutKind);
        if (!title.isEmpty()) {
            // Without an accessible interface the name counts as empty, so the comparison fails.
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(route);
            const QString name = iface ? iface->text(QAccessible::Name) : QString();
            if (name != title)
                return QStringLiteral("modal named \"%1\", expected \"%2\"").arg(name, title);
        }
        return {};
    };
}

Check expectAll(std::vector<Check> checks)
{
    // Stops at the first problem; an empty list of checks passes.
    return [checks](QWidget* window) -> QString {
        for (const auto& check : checks)
            if (QString problem = check(window); !problem.isEmpty())
                return problem;
        return {};
    };
}

void hover(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent enter(local, widget->mapTo(widget->window(), local), widget->mapToGlobal(local));
    // sendEvent delivers before it returns, so the event may live on the stack.
    QApplication::sendEvent(widget, &enter);
}

void focusByKeyboard(QWidget* widget)
{
    widget->setFocus(Qt::TabFocusReason);
}

} // namespace talvo::gallery
