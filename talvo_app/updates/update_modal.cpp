#include "update_modal.h"

#include "async.h"
#include "controls.h"
#include "log.h"
#include "modal.h"
#include "overlay_host.h"
#include "routing.h"
#include "toast.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace talvo {

namespace UpdateTexts {
QString available(const QString& version, const QString& installed)
{
    return QStringLiteral("Talvo %1 ist verfügbar. Installiert ist Version %2.").arg(version, installed);
}
QString upToDate(const QString& installed)
{
    return QStringLiteral("Talvo ist auf dem neuesten Stand (Version %1).").arg(installed);
}
QString failed(const QString& failure)
{
    return QStringLiteral("Die Suche nach Updates ist fehlgeschlagen: %1").arg(failure);
}
QString toastSubtitle(const QString& version)
{
    return QStringLiteral("Talvo %1 ist verfügbar. Klicke hier für Details.").arg(version);
}
} // namespace UpdateTexts

namespace {

QWidget* outcomeBody(QWidget* context, const UpdateCheckOutcome& outcome)
{
    using Kind = UpdateCheckOutcome::Kind;
    auto* body = new QWidget(context);
    body->setObjectName(QStringLiteral("UpdateOutcomeBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QString text;
    switch (outcome.kind) {
    case Kind::updateAvailable:
        text = UpdateTexts::available(outcome.release->version, outcome.installedVersion);
        break;
    case Kind::upToDate:
        text = UpdateTexts::upToDate(outcome.installedVersion);
        break;
    case Kind::failed:
        text = UpdateTexts::failed(outcome.failure);
        break;
    }
    auto* info = new InfoModalBody(text);
    column->addWidget(info);

    QList<QWidget*> actions;
    if (outcome.kind == Kind::updateAvailable) {
        if (!outcome.release->notes.isEmpty()) {
            auto* header = makeLabel(UpdateTexts::kNotesHeader, 16, Typography::semiBold);
            header->setObjectName(QStringLiteral("updateNotesHeader"));
            column->addWidget(header);
            column->addSpacing(4);
            auto* notes = makeLabel(outcome.release->notes, 14, Typography::regular, ColorRoles::muted());
            notes->setObjectName(QStringLiteral("updateNotes"));
            notes->setWordWrap(true);
            notes->setTextFormat(Qt::PlainText);
            column->addWidget(notes);
            column->addSpacing(16);
        }
        const QUrl url = outcome.release->downloadUrl;
        auto* download = new Button(UpdateTexts::kDownload, ButtonType::primary, {}, QStringLiteral("download"));
        download->setObjectName(QStringLiteral("updateDownload"));
        download->setTapAction([download, url] {
            auto open = [](QPointer<Button> button, QUrl url) -> QCoro::Task<void> {
                const bool opened = co_await Routing::launchUrl(url.toString());
                if (!opened) {
                    ToastBuilder::showAutoCloseToast(UpdateTexts::kDownloadFailed, url.toString(), ToastType::error);
                    co_return;
                }
                if (button)
                    Modal::close(button);
            };
            startDetached(open(download, url), QStringLiteral("update download"));
        });
        auto* later = new Button(UpdateTexts::kLater, ButtonType::outline);
        later->setObjectName(QStringLiteral("updateLater"));
        later->setTapAction([later] { Modal::close(later); });
        actions << download << later;
    } else {
        auto* ok = new Button(UpdateTexts::kOk, ButtonType::primary);
        ok->setObjectName(QStringLiteral("updateOk"));
        ok->setTapAction([ok] { Modal::close(ok); });
        actions << ok;
    }
    auto* bar = new ModalActionsBar(actions);
    static_cast<QHBoxLayout*>(bar->layout())->addStretch();
    column->addWidget(bar);
    return body;
}

QString titleOf(const UpdateCheckOutcome& outcome)
{
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::updateAvailable:
        return UpdateTexts::kAvailableTitle;
    case UpdateCheckOutcome::Kind::upToDate:
        return UpdateTexts::kUpToDateTitle;
    case UpdateCheckOutcome::Kind::failed:
        break;
    }
    return UpdateTexts::kFailedTitle;
}

// The widget modals open over: the frame that is on screen now. A frame replaced after its successor
// was built clears the root navigator, so the toast host's visible frame is the fallback.
QWidget* modalContext()
{
    if (auto* host = dynamic_cast<OverlayHost*>(Routing::rootNavigator()))
        return host;
    if (auto* toasts = ToastHost::current()) {
        for (auto* host : toasts->findChildren<OverlayHost*>())
            if (host->isVisible())
                return host;
    }
    return nullptr;
}

void showOrLog(const UpdateCheckOutcome& outcome)
{
    if (auto* context = modalContext()) {
        startDetached(showUpdateOutcomeModal(context, outcome), QStringLiteral("update modal"));
        return;
    }
    logLine(QStringLiteral("Update check: ") + titleOf(outcome));
}

// Turns a toast into a button: a click (not a swipe) or Enter/Space opens the modal.
class ToastActivation : public QObject {
public:
    ToastActivation(Toast* toast, UpdateCheckOutcome outcome)
        : QObject(toast)
        , m_toast(toast)
        , m_outcome(std::move(outcome))
    {
        toast->installEventFilter(this);
        toast->setFocusPolicy(Qt::TabFocus);
        toast->setCursor(Qt::PointingHandCursor);
        toast->setAccessibleDescription(UpdateTexts::toastSubtitle(m_outcome.release->version));
    }

    void activate()
    {
        showOrLog(m_outcome);
        if (m_toast && !m_toast->isClosing())
            m_toast->dismiss();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressAt = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        case QEvent::MouseButtonRelease: {
            const auto at = static_cast<QMouseEvent*>(event)->globalPosition();
            if ((at - m_pressAt).manhattanLength() < 8)
                QMetaObject::invokeMethod(
                    this, [this] { activate(); }, Qt::QueuedConnection);
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                activate();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QPointer<Toast> m_toast;
    UpdateCheckOutcome m_outcome;
    QPointF m_pressAt;
};

// Holds a notice that came before any window could show it (the first check finishes during start-up)
// and hands it to the first toast host that is shown.
class PendingNotice : public QObject {
public:
    static void keep(UpdateCheckOutcome outcome)
    {
        static QPointer<PendingNotice> pending;
        if (!pending)
            pending = new PendingNotice(QCoreApplication::instance());
        pending->m_outcome = std::move(outcome);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ToastHost*>(watched)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [outcome = m_outcome] { WidgetUpdatePresenter().notifyUpdateAvailable(outcome); },
                Qt::QueuedConnection);
            deleteLater();
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }

private:
    explicit PendingNotice(QObject* app)
        : QObject(app)
    {
        app->installEventFilter(this);
    }
    UpdateCheckOutcome m_outcome;
};

} // namespace

QCoro::Task<void> showUpdateOutcomeModal(QWidget* context, UpdateCheckOutcome outcome)
{
    InfoModal modal;
    modal.title = titleOf(outcome);
    modal.type = ModalType::dialog;
    modal.body = [outcome](QWidget* ctx) { return outcomeBody(ctx, outcome); };
    co_await InfoModal::open(context, std::move(modal));
}

void WidgetUpdatePresenter::showOutcome(const UpdateCheckOutcome& outcome)
{
    showOrLog(outcome);
}

void WidgetUpdatePresenter::notifyUpdateAvailable(const UpdateCheckOutcome& outcome)
{
    auto* host = ToastHost::current();
    if (!host || !host->isVisible()) {
        logLine(QStringLiteral("Update available: Talvo ") + outcome.release->version);
        PendingNotice::keep(outcome);
        return;
    }
    // Stays until closed: an hourly check is easy to miss in three seconds.
    auto* toast = host->showToast({ UpdateTexts::kAvailableTitle, UpdateTexts::toastSubtitle(outcome.release->version),
        ToastType::info, std::nullopt });
    new ToastActivation(toast, outcome);
}

} // namespace talvo
