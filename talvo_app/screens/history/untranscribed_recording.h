#pragma once

#include "talvo_db/recording.h"

#include <QString>

class QWidget;

namespace talvo {

// What the history shows of a dictation the service has not transcribed yet.
namespace UntranscribedRecording {
inline const QString kRetryLabel = QStringLiteral("Erneut transkribieren");
inline const QString kRetryLabelEn = QStringLiteral("Transcribe again");

// True when the interface above `context` speaks English; German otherwise.
bool isEnglish(const QWidget* context);
// "Nicht transkribiert: " + why, in the interface language.
QString failureText(TranscriptionFailure failure, bool english);
QString retryingText(bool english);
QString retryLabel(bool english);
// The text a tile shows: the transcript, or the failure (or the retry under way).
QString shownText(const Recording& recording, bool retrying, bool english);
} // namespace UntranscribedRecording

} // namespace talvo
