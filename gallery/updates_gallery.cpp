#include "pemra_utils/async.h"
#include "pemra_components/controls.h"
#include "gallery/gallery_registry.h"
#include "pemra_components/toast.h"
#include "talvo_app/updates/update_modal.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

using talvo::UpdateCheckOutcome;
using Kind = UpdateCheckOutcome::Kind;

UpdateCheckOutcome available()
{
    talvo::AppcastRelease release;
    release.title = QStringLiteral("Talvo 1.10.0");
    release.version = QStringLiteral("1.10.0");
    release.notes
        = QStringLiteral("Schnellere Übertragung langer Diktate\nDer Hotkey reagiert auch nach dem Ruhezustand\n"
                         "Kleinere Fehler behoben");
    release.downloadUrl = QUrl(QStringLiteral("http://127.0.0.1:8787/releases/download/Talvo-1.10.0.msix"));
    return { Kind::updateAvailable, QStringLiteral("0.1.0"), release, {},
        QUrl(QStringLiteral("http://127.0.0.1:8787/releases/appcast/appcast-windows-msix.xml")) };
}

QWidget* backdrop()
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->addStretch();
    return w;
}

void open(QWidget* context, UpdateCheckOutcome outcome)
{
    talvo::startDetached(talvo::showUpdateOutcomeModal(context, std::move(outcome)));
}

talvo::gallery::Registration availableModal({
    .name = QStringLiteral("update_modal_available"),
    .localized = true,
    .build = [](QWidget*) { return backdrop(); },
    .afterShown = [](QWidget* c) { open(c, available()); },
});

// A foreground check in progress: the modal opens at once and its outcome replaces the progress.
talvo::gallery::Registration checkingModal({
    .name = QStringLiteral("update_modal_checking"),
    .localized = true,
    .build = [](QWidget*) { return backdrop(); },
    .afterShown = [](QWidget* c) { talvo::startDetached(talvo::showUpdateModal(c, std::nullopt)); },
    .check = talvo::gallery::expectWidget<talvo::ProgressIndicator>(
        QStringLiteral("progress indicator"), [](auto* p) { return p->isSpinning(); },
        QStringLiteral("updateProgress")),
});

// The download lies on another host than the feed (here behind a user-info trick): the modal asks first.
talvo::gallery::Registration foreignHostModal({
    .name = QStringLiteral("update_modal_foreign_host"),
    .size = QSize(450, 640),
    .localized = true,
    .build = [](QWidget*) { return backdrop(); },
    .afterShown =
        [](QWidget* c) {
            auto outcome = available();
            outcome.release->downloadUrl
                = QUrl(QStringLiteral("http://127.0.0.1:8787@evil.example.org/releases/download/Talvo-1.10.0.msix"));
            open(c, outcome);
            if (auto* modal = talvo::UpdateModalContent::open())
                modal->download();
        },
    .check = talvo::gallery::expectWidget<QLabel>(
        QStringLiteral("question about the foreign host"),
        [](QLabel* l) { return l->text().contains(QStringLiteral("evil.example.org")); },
        QStringLiteral("updateForeignHostQuestion")),
});

talvo::gallery::Registration upToDateModal({
    .name = QStringLiteral("update_modal_up_to_date"),
    .build = [](QWidget*) { return backdrop(); },
    .afterShown =
        [](QWidget* c) {
            open(c, { Kind::upToDate, QStringLiteral("0.1.0") });
        },
});

talvo::gallery::Registration failedModal({
    .name = QStringLiteral("update_modal_failed"),
    .build = [](QWidget*) { return backdrop(); },
    .afterShown =
        [](QWidget* c) {
            open(c,
                { Kind::failed, QStringLiteral("0.1.0"), std::nullopt,
                    QStringLiteral("The update feed at http://127.0.0.1:8787/releases/appcast/"
                                   "appcast-windows-msix.xml did not answer within 15 s") });
        },
});

talvo::gallery::Registration availableToast({
    .name = QStringLiteral("update_toast"),
    .build = [](QWidget*) { return backdrop(); },
    .afterShown = [](QWidget*) { talvo::WidgetUpdatePresenter().notifyUpdateAvailable(available()); },
});

} // namespace
