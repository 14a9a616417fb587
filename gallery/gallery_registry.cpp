/*
 * Collects the gallery's entries in one process-wide list and supplies the checks and input
 * helpers those entries can use. Entries arrive through Registry::add, which each Registration
 * object calls from its constructor, and are read back through Registry::entries. The expect
 * functions do no looking themselves: they capture their arguments and return a closure that
 * inspects the window it is handed, answering an empty string for a pass and a description of the
 * problem otherwise.
 */
#include "gallery/gallery_registry.h"

#include "pemra_components/app.h"
#include "pemra_components/modal.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QRegularExpression>

namespace talvo::gallery {

namespace {
// The list is a function-local static, built on first use, so a Registration in another source
// file can add to it during static initialisation whichever file is initialised first. Entries of
// one file keep their declaration order; the order between files is not fixed.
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

// A later add may reallocate the vector, so iterators and element references taken from here do
// not survive it.
const std::vector<Entry>& Registry::entries()
{
    return store();
}

Check expectModal(std::optional<int> layoutKind, const QString& title)
{
    return [layoutKind, title](QWidget* window) -> QString {
        auto* app = window->findChild<App*>();
        auto* route = app ? qobject_cast<ModalRoute*>(app->overlay()->topPage()) : nullptr;
        if (!route)
            return QStringLiteral("no modal page open");
        if (!route->isVisible() || !route->card() || !route->card()->isVisible())
            return QStringLiteral("modal page not visible");
        // Only a value of at least 1.0 counts as arrived: a page caught at 0.6 fails and reports t
        // = 0.6. An entry's settleMs must therefore outlast the opening animation.
        if (route->isLeaving() || route->animationValue() < 1.0)
            return QStringLiteral("modal page not settled (t = %1)").arg(route->animationValue());
        const QRect card = route->cardGeometry();
        if (card.isEmpty() || !route->rect().contains(card))
            return QStringLiteral("modal card outside the window");
        // Without a layoutKind any kind passes; the enum is compared as its integer value.
        if (layoutKind && static_cast<int>(route->kind()) != *layoutKind)
            return QStringLiteral("modal shown as kind %1, expected %2")
                .arg(static_cast<int>(route->kind()))
                .arg(*layoutKind);
        if (!title.isEmpty()) {
            // A page with no accessibility interface yields an empty name, which fails against the
            // non-empty title.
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
    return [checks](QWidget* window) -> QString {
        // Checks run in the given order and the first problem ends the run, so later ones go
        // unreported. An empty list passes.
        for (const auto& check : checks)
            if (QString problem = check(window); !problem.isEmpty())
                return problem;
        return {};
    };
}

Check expectTextsFit()
{
    return [](QWidget* window) -> QString {
        QStringList faults;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (!label->isVisible() || text.isEmpty() || label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
                continue;
            const QFontMetrics fm(label->font());
            // Width left for glyphs: a contents width of 200 with margin 4 and indent 10 gives 200
            // - 8 - 10 = 182. A negative indent, Qt's default, counts as 0.
            const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
            // what its containers leave in sight of it
            QRect seen(label->mapTo(window, QPoint(0, 0)), label->size());
            // Each ancestor below the window clips the rectangle, so a 300 pixel label in a 200
            // pixel viewport is judged by the 200 in view.
            for (QWidget* w = label->parentWidget(); w && w != window; w = w->parentWidget())
                seen &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
            // scrolled out of sight: nothing of it is shown, so nothing is cut
            if (seen.isEmpty())
                continue;
            const int shown = std::min(room, seen.width());
            const QString name = QStringLiteral("\"") + text.left(40) + QStringLiteral("\"");
            if (label->wordWrap()) {
                // Wrapping can break between words, so only a single word wider than the room is a
                // fault; the first one found stands for the label.
                for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                    if (fm.horizontalAdvance(word) > shown + 1) {
                        faults << name + QStringLiteral(" breaks inside \"") + word + QStringLiteral("\"");
                        break;
                    }
                continue;
            }
            if (text.contains(QChar(0x2026)))
                continue;
            // One pixel of tolerance: with 120 shown, a text of 121 passes and one of 122 is
            // reported.
            if (fm.horizontalAdvance(text) > shown + 1)
                faults << name
                        + QStringLiteral(" is cut without an ellipsis (%1 of %2 pixels)")
                              .arg(shown)
                              .arg(fm.horizontalAdvance(text));
        }
        return faults.join(QStringLiteral("; "));
    };
}

void hover(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    // The event carries the centre in widget, window and global coordinates. sendEvent delivers it
    // before returning, so an event on the stack is enough.
    QEnterEvent enter(local, widget->mapTo(widget->window(), local), widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &enter);
}

void focusByKeyboard(QWidget* widget)
{
    widget->setFocus(Qt::TabFocusReason);
}

} // namespace talvo::gallery
