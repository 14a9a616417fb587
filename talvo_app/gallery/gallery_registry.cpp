#include "gallery_registry.h"

#include <QApplication>
#include <QEnterEvent>

namespace talvo::gallery {

namespace {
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

void hover(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent enter(local, widget->mapTo(widget->window(), local), widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &enter);
}

void focusByKeyboard(QWidget* widget)
{
    widget->setFocus(Qt::TabFocusReason);
}

} // namespace talvo::gallery
