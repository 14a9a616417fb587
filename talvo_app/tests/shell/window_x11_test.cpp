// The application's window on a real X server, with and without a window manager (openbox): the size it
// starts at for each stored view, and a window that stays on its screen at any scale.
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/desktop_window_utils.h"
#include "testing/fakes/fake_key_value_store.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <memory>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::waitUntil;

namespace {

bool windowManagerRuns()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
    return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id");
}

// openbox on the test display while it lives.
struct WindowManager {
    QProcess process;
    WindowManager()
    {
        process.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        EXPECT_TRUE(process.waitForStarted(5000)) << "openbox missing: scripts/install-deps";
        EXPECT_TRUE(waitUntil(windowManagerRuns, std::chrono::seconds(10)));
    }
    ~WindowManager()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
        waitUntil([] { return !windowManagerRuns(); }, std::chrono::seconds(5));
    }
};

std::shared_ptr<FakeKeyValueStore> storedView(HomePageType type)
{
    auto store = std::make_shared<FakeKeyValueStore>();
    store->values.insert(QString::fromLatin1(AppSettingsBloc::kSettingsKey),
        AppSettings::defaults().copyWith({ .homePageType = type }).toJsonText());
    return store;
}

} // namespace

// The start as the application makes it: a 450 × 600 window shown, then the signed-in navigation built
// from the stored settings before the window has ever been active.
TEST(ApplicationWindow, StartsAtTheSizeOfTheStoredViewAndStaysOnItsScreen)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run inside scripts/test-env";
    struct Case {
        const char* name;
        HomePageType stored;
        bool windowManager;
        QSize size;
    };
    const std::vector<Case> cases {
        { "compact, no window manager", HomePageType::small, false, QSize(320, 120) },
        { "full, no window manager", HomePageType::expanded, false, QSize(450, 600) },
        { "compact, openbox", HomePageType::small, true, QSize(320, 120) },
        { "full, openbox", HomePageType::expanded, true, QSize(450, 600) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WindowManager> wm;
        if (c.windowManager)
            wm.emplace();
        AppSettingsBloc settings(storedView(c.stored));
        ASSERT_TRUE(waitUntil([&] { return settings.loadFinished(); }));

        QWidget window;
        window.setWindowTitle(QStringLiteral("Talvo"));
        window.resize(450, 600);
        QtDesktopWindowUtils utils;
        QtDesktopWindowUtils::setMainWindow(&window);
        utils.initialize();
        window.show();
        NavigationBloc nav(&settings, utils);

        // A large scale makes the screen smaller than the page: then the window fills the screen's height.
        const QRect area = window.screen()->availableGeometry();
        const QSize expected = c.size.boundedTo(area.size());
        EXPECT_TRUE(waitUntil([&] { return window.isVisible() && window.size() == expected; }))
            << window.width() << "x" << window.height() << " expected " << expected.width() << "x" << expected.height();
        drainEvents();
        EXPECT_TRUE(area.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width()
            << "x" << window.frameGeometry().height();

        // once running, switching the view still resizes
        nav.changeState(NavigationState::settings);
        EXPECT_TRUE(waitUntil([&] { return window.size() == QSize(450, 600).boundedTo(area.size()); }));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        QtDesktopWindowUtils::setMainWindow(nullptr);
    }
}
