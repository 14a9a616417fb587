#pragma once

#include "appcast_update_checker.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace talvo {

namespace UpdateTexts {
inline const QString kAvailableTitle = QStringLiteral("Update verfügbar");
inline const QString kUpToDateTitle = QStringLiteral("Keine Updates verfügbar");
inline const QString kFailedTitle = QStringLiteral("Update-Suche fehlgeschlagen");
inline const QString kNotesHeader = QStringLiteral("Neuerungen");
inline const QString kDownload = QStringLiteral("Herunterladen");
inline const QString kLater = QStringLiteral("Später");
inline const QString kOk = QStringLiteral("OK");
inline const QString kDownloadFailed = QStringLiteral("Download-Seite konnte nicht geöffnet werden");
QString available(const QString& version, const QString& installed);
QString upToDate(const QString& installed);
QString failed(const QString& failure);
QString toastSubtitle(const QString& version);
} // namespace UpdateTexts

// The modal of a check: the newer version with its notes and a button that opens its download address,
// "up to date", or the failure. Completes when the modal is closed.
QCoro::Task<void> showUpdateOutcomeModal(QWidget* context, UpdateCheckOutcome outcome);

// The window's share of update checks: modals over the frame on screen, toasts in its toast host. A
// toast about a newer version opens the same modal when clicked (or activated with Enter or Space).
class WidgetUpdatePresenter : public UpdatePresenter {
public:
    void showOutcome(const UpdateCheckOutcome& outcome) override;
    void notifyUpdateAvailable(const UpdateCheckOutcome& outcome) override;
};

} // namespace talvo
