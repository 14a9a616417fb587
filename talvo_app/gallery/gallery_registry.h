#pragma once

#include "theme.h"

#include <QLocale>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace talvo::gallery {

// One picture of the gallery, rendered light and dark (and German and English when `localized`).
//
// Adding a screen: put a file `<something>_gallery.cpp` in talvo_app/gallery/ (or a folder below it) with
//
//   static talvo::gallery::Registration r({
//       .name = "settings_page",                 // file: settings_page_light.png, …_dark.png
//       .size = {450, 600},
//       .build = [](QWidget* context) { return new SettingsPage(…fixtures…); },
//   });
//
// `build` gets a context inside the application frame (theme, texts, modal host); `afterShown` runs once the
// window is visible (open a modal, hover or focus something) before the picture is taken.
struct Entry {
    QString name;
    QSize size = QSize(450, 600);
    bool localized = false;
    std::function<QWidget*(QWidget* context)> build;
    std::function<void(QWidget* content)> afterShown;
    // how long animations get to settle before the picture
    int settleMs = 450;
};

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
