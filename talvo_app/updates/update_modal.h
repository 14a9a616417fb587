#pragma once

#include "talvo_app/updates/appcast_update_checker.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace talvo {

class ModalTitle;

// The texts of update checks in one interface language.
struct UpdateTexts {
    QString checkingTitle;
    QString checking;
    QString availableTitle;
    QString upToDateTitle;
    QString failedTitle;
    QString notesHeader;
    QString download;
    QString later;
    QString ok;
    QString downloadFailed;
    QString openAnyway;
    QString cancel;
    // with %1 (and %2) for the values of the calls below
    QString availableFormat;
    QString upToDateFormat;
    QString failedFormat;
    QString toastSubtitleFormat;
    QString downloadFromFormat;
    QString foreignHostFormat;

    QString available(const QString& version, const QString& installed) const;
    QString upToDate(const QString& installed) const;
    QString failed(const QString& failure) const;
    QString toastSubtitle(const QString& version) const;
    QString downloadFrom(const QString& host) const;
    QString foreignHost(const QString& host, const QString& feedHost) const;

    static const UpdateTexts& german();
    static const UpdateTexts& english();
    // The language in force above `context`; German when there is none.
    static const UpdateTexts& of(const QWidget* context);
};

// The host a person should read for `url`, with its port when it names one; never the user-info part
// ("http://127.0.0.1:8787@evil.example.org/x" is on evil.example.org).
QString downloadHost(const QUrl& url);
// True when `download` is on another host than `feed`.
bool isForeignHost(const QUrl& download, const QUrl& feed);

// What the update modal shows, switched in place so that one modal serves a whole check: the check in
// progress, its outcome, or the question before a download from another host than the feed's opens.
class UpdateModalContent : public QWidget {
    Q_OBJECT
public:
    enum class State { checking, outcome, asking };

    UpdateModalContent(std::shared_ptr<QPointer<ModalTitle>> title, QWidget* parent = nullptr);

    void showChecking();
    void showOutcome(const UpdateCheckOutcome& outcome);
    // The download button: opens the address, or asks first when it is on another host.
    void download();
    State state() const { return m_state; }

    // The update modal on screen (not closing), or null.
    static UpdateModalContent* open();

private:
    void setContent(const QString& title, QWidget* body, QWidget* focus);
    void askBeforeOpening();
    void openDownload();
    const UpdateTexts& texts() const;

    std::shared_ptr<QPointer<ModalTitle>> m_title;
    QPointer<QWidget> m_body;
    State m_state = State::checking;
    UpdateCheckOutcome m_outcome;
};

// Opens the update modal over `context` with `outcome`, or with a check in progress when it is absent.
// Completes when the modal is closed.
QCoro::Task<void> showUpdateModal(QWidget* context, std::optional<UpdateCheckOutcome> outcome);
QCoro::Task<void> showUpdateOutcomeModal(QWidget* context, UpdateCheckOutcome outcome);

// The window's share of update checks: one modal over the frame on screen for a foreground check (its
// progress, then its outcome), toasts in its toast host. A toast about a newer version opens the modal
// when clicked (or activated with Enter or Space).
class WidgetUpdatePresenter : public UpdatePresenter {
public:
    static constexpr std::chrono::seconds kUpdateToastDuration { 10 };

    void showChecking() override;
    void showOutcome(const UpdateCheckOutcome& outcome) override;
    void notifyUpdateAvailable(const UpdateCheckOutcome& outcome) override;
};

} // namespace talvo
