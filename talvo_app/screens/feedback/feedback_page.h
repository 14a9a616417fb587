#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "pemra_components/styled_textfield.h"
#include "talvo_server/talvo_backend_api.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

namespace talvo {

class TalvoBackendBloc;

enum class FeedbackCategory { bug, general, featureRequest };

// The name the service receives ("bug", "general", "featureRequest").
QString valueName(FeedbackCategory category);

using FeedbackSender
    = std::function<QCoro::Task<ApiResponse<MainV1SubmitFeedbackPostResponse>>(MainV1SubmitFeedbackPostRequestBody)>;

// The feedback form's state: made fresh each time the page is built.
class FeedbackBloc : public ProvidedBloc<FeedbackBloc> {
public:
    inline static const QString kSuccess = QStringLiteral("Feedback erfolgreich gesendet. Danke!");
    inline static const QString kFailure = QStringLiteral("Fehler beim Senden des Feedbacks.");
    inline static const QString kFailureDetail = QStringLiteral("Bitte versuchen Sie es erneut.");

    explicit FeedbackBloc(TalvoBackendBloc& backend);
    explicit FeedbackBloc(FeedbackSender sender);
    ~FeedbackBloc() override;

    TextEditingModel text;
    DataSubject<bool> isSubmitting { false };
    DataSubject<int> rating { 5 };
    DataSubject<FeedbackCategory> category { FeedbackCategory::general };

    // Sends the text as typed with the rating and category, then shows the outcome as a toast; never
    // fails because of the request. A second call while one runs does nothing.
    QCoro::Task<void> submitFeedback();

    // The text has something besides white space.
    bool canSubmit() const { return !text.text().trimmed().isEmpty(); }

private:
    FeedbackSender m_send;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The feedback form: category, rating, text and the send button. `afterSubmit` runs once a submission
// has finished, whatever its outcome, while the page is still shown.
class FeedbackPage : public QWidget {
    Q_OBJECT
public:
    inline static const QString kTitle = QStringLiteral("Feedback");
    FeedbackPage(std::unique_ptr<FeedbackBloc> bloc, std::function<void()> afterSubmit, QWidget* parent = nullptr);
    FeedbackPage(TalvoBackendBloc& backend, std::function<void()> afterSubmit, QWidget* parent = nullptr);
    ~FeedbackPage() override;
    FeedbackBloc& bloc() { return *m_bloc; }

private:
    std::unique_ptr<FeedbackBloc> m_bloc;
};

} // namespace talvo
