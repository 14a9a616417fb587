#pragma once

#include "pemra_utils/error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

namespace talvo {

class PemraAuthBloc;
class TalvoBackendApi;

struct MainCreateTranscriptBody {
    QString mimeType;
    QString fileExtension;
    QByteArray bytes;
    bool enablePostProcessing = false;
    std::optional<QString> language;
};

struct MainCreateTranscriptResult {
    QString model;
    QString generatedText;
    bool operator==(const MainCreateTranscriptResult&) const = default;
};

struct MainSubmitForTrainingBody {
    QString model;
    QString generatedText;
    std::optional<QString> userEditedText;
    QDateTime transcriptRequestedAt;
    QByteArray bytes;
    QString fileExtension;
    QString mimeType;
};

struct MainSubmitForTrainingResult {
    QString trainingId;
    bool operator==(const MainSubmitForTrainingResult&) const = default;
};

// A failed upload. Its text form, the one screens show, is "Exception: " + message.
class BackendException : public Error {
public:
    explicit BackendException(const QString& message)
        : Error(QStringLiteral("Exception: ") + message)
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// What a transcription answered with SPEECH_SERVICE_UNAVAILABLE (the engine behind the service is down,
// busy or too slow) shows, in the interface language.
QString speechServiceUnavailableText();

// The two multipart uploads. Their token is renewed first when it would run out during the call, and
// a 401 gets one renewal and one retry; only status 200 counts as success.
class BackendManualGateway {
public:
    BackendManualGateway(TalvoBackendApi& api, PemraAuthBloc& authBloc)
        : m_api(api)
        , m_authBloc(authBloc)
    {
    }

    QCoro::Task<MainCreateTranscriptResult> createTranscript(MainCreateTranscriptBody body);
    QCoro::Task<MainSubmitForTrainingResult> submitForTraining(MainSubmitForTrainingBody body);

private:
    TalvoBackendApi& m_api;
    PemraAuthBloc& m_authBloc;
};

} // namespace talvo
