#include "app_frames.h"

#include "bloc.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

namespace talvo {

TalvoApp::TalvoApp(Brightness brightness, const QLocale& locale, QWidget* home, QWidget* parent)
    : QWidget(parent)
    , m_brightness(brightness)
    , m_locale(locale)
{
    setLocale(locale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (home)
        layout->addWidget(home);
}

Brightness systemBrightness()
{
    const auto window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

namespace {
QWidget* frame(QWidget* home, DesktopWindowUtils* window)
{
    const Brightness brightness = systemBrightness();
    if (window)
        window->setBrightness(brightness);
    return new TalvoApp(brightness, QLocale::system(), home);
}

QWidget* centred(QWidget* content)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch();
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch();
    return holder;
}
} // namespace

QWidget* buildLoadingApp(DesktopWindowUtils* window)
{
    auto* busy = new QProgressBar;
    busy->setRange(0, 0); // indeterminate
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    busy->setObjectName(QStringLiteral("loadingIndicator"));
    return frame(centred(busy), window);
}

QWidget* buildLoginApp(LoginCore& core, DesktopWindowUtils* window)
{
    auto* home = centred(new QLabel(QStringLiteral("Talvo")));
    home->setObjectName(QStringLiteral("loginHome"));
    return MultiBlocProvider::create(core.blocDefiners(), frame(home, window));
}

QWidget* buildAuthenticatedApp(AuthenticatedCore& core, DesktopWindowUtils* window)
{
    auto* home = centred(new QLabel(QStringLiteral("Talvo")));
    home->setObjectName(QStringLiteral("authenticatedHome"));
    return MultiBlocProvider::create(core.blocDefiners(), frame(home, window));
}

} // namespace talvo
