#pragma once

#include "pemra_components/theme.h"

#include <QLocale>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace talvo::gallery {

// One picture of the gallery, rendered light and dark (and German and English when `localized`).
//
// Adding a screen: put a file `<something>_gallery.cpp` in gallery/ (or a folder below it) with
//
//   static talvo::gallery::Registration r({
//       .name = "settings_page",                 // file: settings_page_light.png, …_dark.png
//       .size = {450, 600},
//       .build = [](QWidget* context) { return new SettingsPage(…fixtures…); },
//   });
//
// `build` gets a context inside the application frame (theme, texts, modal host); `afterShown` runs once the
// window is visible (open a modal, hover or focus something) before the picture is taken; `check` then
// confirms that the picture shows what the entry names (a modal that failed to open fails the gallery).
struct Entry {
    QString name;
    QSize size = QSize(450, 600);
    bool localized = false;
    std::function<QWidget*(QWidget* context)> build;
    std::function<void(QWidget* content)> afterShown;
    // how long animations get to settle before the picture
    int settleMs = 450;
    // run on the window right before the picture: empty when it shows what the entry names, else the problem
    std::function<QString(QWidget* window)> check;
};

using Check = std::function<QString(QWidget* window)>;

// The top modal page is open, settled (not arriving or leaving) and inside the window; with a title, the
// page is named by it (the accessible name a screen reader announces).
Check expectModal(std::optional<int> layoutKind = std::nullopt, const QString& title = {});
// A visible widget of class T (and object name, when given) for which `holds` is true.
template <typename T>
Check expectWidget(const QString& what, std::function<bool(T*)> holds = {}, const QString& objectName = {})
{
    return [what, holds, objectName](QWidget* window) -> QString {
        QList<T*> candidates = window->findChildren<T*>(objectName);
        if (auto* self = qobject_cast<T*>(window); self && (objectName.isEmpty() || self->objectName() == objectName))
            candidates.prepend(self);
        for (T* w : candidates)
            if (w->isVisible() && w->width() > 0 && w->height() > 0 && (!holds || holds(w)))
                return {};
        return QStringLiteral("no visible ") + what;
    };
}
// No label is cut without an ellipsis, and no wrapped one breaks inside a word.
Check expectTextsFit();
// All the given checks.
Check expectAll(std::vector<Check> checks);

class Registry {
public:
    static void add(Entry entry);
    static const std::vector<Entry>& entries();
};

struct Registration {
    explicit Registration(Entry entry) { Registry::add(std::move(entry)); }
};

// Test-and-gallery helpers for the pictures: send a pointer enter or give keyboard focus.
void hover(QWidget* widget);
void focusByKeyboard(QWidget* widget);

} // namespace talvo::gallery
