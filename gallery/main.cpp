// talvo-gallery OUTDIR [--only NAME] [--scale N] [--shard I/N]: renders every gallery entry offscreen to PNG files and
// checks that each picture shows what its entry names.
// talvo-gallery --show NAME: shows that entry (light) in a real window until it is closed, for looking at it
// or reading it through assistive technology.
#include "pemra_components/app.h"
#include "gallery/gallery_registry.h"
#include "pemra_components/overlay_host.h"
#include "pemra_components/toast.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace talvo;

// Entries keep their stand-in components alive for the whole run on purpose; in a sanitizer build
// memory errors still abort, only the leak report at exit is off.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

// The window background the application's outer container draws (white or black).
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::of(this).background);
    }
};

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts the repaints of any window: transitions repaint on every frame, so a window that has not been
// repainted for a moment has finished them.
class RepaintWatch : public QObject {
public:
    RepaintWatch() { qApp->installEventFilter(this); }
    ~RepaintWatch() override { qApp->removeEventFilter(this); }
    int take() { return std::exchange(m_count, 0); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// Waits until the windows have been still for a moment, at most `maxMs` (spinners and progress bars
// never stop).
void settleUntilStill(int maxMs)
{
    constexpr qint64 kStillMs = 150;
    RepaintWatch watch;
    QElapsedTimer timer;
    timer.start();
    qint64 lastRepaint = 0;
    while (timer.elapsed() < maxMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
        if (watch.take() > 0)
            lastRepaint = timer.elapsed();
        else if (timer.elapsed() - lastRepaint >= kStillMs)
            break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A picture of one flat colour shows nothing, whatever the widgets claim.
bool isFlat(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

struct Shown {
    ToastHost* window;
    App* frame;
    QWidget* content;
};

Shown showEntry(const gallery::Entry& entry, Brightness brightness, const QString& lang)
{
    auto* backdrop = new Backdrop;
    auto* frame = new App(brightness, QString(), QLocale(lang), backdrop);
    auto* window = new ToastHost(frame);
    window->resize(entry.size);
    window->setWindowTitle(QStringLiteral("Talvo gallery: ") + entry.name);
    QWidget* content = entry.build ? entry.build(backdrop) : nullptr;
    if (content)
        backdrop->layout()->addWidget(content);
    window->show();
    settle(60);
    if (entry.afterShown)
        entry.afterShown(content ? content : backdrop);
    // entries that wait for something other than a transition name their own time
    if (entry.settleMs > gallery::Entry {}.settleMs)
        settle(entry.settleMs);
    else
        settleUntilStill(entry.settleMs);
    return { window, frame, content ? content : backdrop };
}

// The screens whose texts are checked to fit as well: the compact bar, the account page, the settings.
gallery::Check checkOf(const gallery::Entry& entry)
{
    static const QStringList fitted { QStringLiteral("home_small"), QStringLiteral("account_page"),
        QStringLiteral("settings_"), QStringLiteral("authenticated_desktop_header") };
    const bool fits
        = std::any_of(fitted.begin(), fitted.end(), [&](const QString& f) { return entry.name.startsWith(f); });
    if (!fits)
        return entry.check;
    if (!entry.check)
        return gallery::expectTextsFit();
    return gallery::expectAll({ entry.check, gallery::expectTextsFit() });
}

QString fileName(const gallery::Entry& entry, Brightness brightness, const QString& lang)
{
    QString name = entry.name + (brightness == Brightness::light ? QStringLiteral("_light") : QStringLiteral("_dark"));
    if (entry.localized)
        name += QLatin1Char('_') + lang;
    return name + QStringLiteral(".png");
}

} // namespace

int main(int argc, char** argv)
{
    QString only;
    QString show;
    QString scale = QStringLiteral("2");
    QString outDir;
    int shard = 0;
    int shards = 1;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--only") && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--show") && i + 1 < argc)
            show = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--scale") && i + 1 < argc)
            scale = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--shard") && i + 1 < argc) {
            // I/N: every N-th entry from the I-th, so that N runs share the gallery
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('/'));
            shard = parts.value(0).toInt();
            shards = std::max(1, parts.value(1).toInt());
        } else
            outDir = arg;
    }
    if (outDir.isEmpty() && show.isEmpty()) {
        QTextStream(stderr) << "usage: talvo-gallery OUTDIR [--only NAME] [--scale N] [--shard I/N] | --show NAME"
                            << Qt::endl;
        return 2;
    }
    if (!show.isEmpty()) {
        QApplication app(argc, argv);
        Typography::ensureFontsLoaded();
        QApplication::setFont(Typography::font(14));
        for (const auto& entry : gallery::Registry::entries()) {
            if (entry.name != show)
                continue;
            const Shown shown = showEntry(entry, Brightness::light, QStringLiteral("de"));
            QTextStream(stdout) << "shown " << entry.name << Qt::endl;
            QObject::connect(qApp, &QApplication::lastWindowClosed, qApp, &QApplication::quit);
            const int rc = QApplication::exec();
            delete shown.window;
            return rc;
        }
        QTextStream(stderr) << "no gallery entry named " << show << Qt::endl;
        return 2;
    }
    // crisp pictures: render at a device pixel ratio of 2 by default
    qputenv("QT_SCALE_FACTOR", scale.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Typography::ensureFontsLoaded();
    QApplication::setFont(Typography::font(14));

    QDir().mkpath(outDir);
    QFile index(QDir(outDir).filePath(QStringLiteral("index.txt")));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QTextStream(stderr) << "cannot write " << index.fileName() << Qt::endl;
        return 1;
    }
    QTextStream indexOut(&index);
    int failures = 0;
    int position = -1;
    for (const auto& entry : gallery::Registry::entries()) {
        if (!only.isEmpty()) {
            const QStringList wanted = only.split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (std::none_of(wanted.begin(), wanted.end(), [&](const QString& w) { return entry.name.contains(w); }))
                continue;
        }
        if (++position % shards != shard)
            continue;
        const QStringList langs = entry.localized ? QStringList { QStringLiteral("de"), QStringLiteral("en") }
                                                  : QStringList { QStringLiteral("de") };
        for (Brightness brightness : { Brightness::light, Brightness::dark }) {
            for (const QString& lang : langs) {
                const auto [window, frame, content] = showEntry(entry, brightness, lang);
                const QString name = fileName(entry, brightness, lang);
                QString problem;
                if (!content->isVisible() || content->width() <= 0 || content->height() <= 0)
                    problem = QStringLiteral("its content is not shown");
                else if (const gallery::Check check = checkOf(entry)) {
                    // a busy machine may need longer for the transitions; the check decides, not the clock
                    QElapsedTimer grace;
                    grace.start();
                    problem = check(window);
                    while (!problem.isEmpty() && grace.elapsed() < 4000) {
                        settle(50);
                        problem = check(window);
                    }
                }
                const QPixmap picture = window->grab();
                if (problem.isEmpty() && isFlat(picture.toImage()))
                    problem = QStringLiteral("the picture is one flat colour");
                if (!problem.isEmpty()) {
                    QTextStream(stderr) << name << ": " << problem << Qt::endl;
                    ++failures;
                }
                if (picture.save(QDir(outDir).filePath(name))) {
                    indexOut << name << '\n';
                    QTextStream(stdout) << name << Qt::endl;
                } else {
                    QTextStream(stderr) << "could not save " << name << Qt::endl;
                    ++failures;
                }
                // close what is still open so waiting operations complete before the window goes
                for (auto* page : frame->overlay()->pages())
                    page->closePage();
                for (auto* toast : window->toasts())
                    toast->dismiss();
                settle(20);
                delete window;
                settle(5);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
