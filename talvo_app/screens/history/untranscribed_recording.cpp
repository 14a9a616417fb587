/*
 * Chooses the line shown for a recording: its own text once it is transcribed, otherwise a notice
 * about the running retry or the reason for the failure. The language is passed through as a flag,
 * which isEnglish reads from the localizations found above a widget.
 */
#include "talvo_app/screens/history/untranscribed_recording.h"

#include "pemra_components/components_localizations.h"
#include "talvo_app/screens/history/recording_actions.h"

namespace talvo::UntranscribedRecording {

bool isEnglish(const QWidget* context)
{
    const auto* texts = context ? ComponentsLocalizations::of(context) : nullptr;
    // The locale name must match exactly, so "en_US" would select German, as do a null context and
    // missing localizations.
    return texts && texts->localeName() == QLatin1String("en");
}

QString failureText(TranscriptionFailure failure, bool english)
{
    // There is no default branch, so compilers that warn about unhandled enumerators can point out
    // a new reason. The general sentence after the switch serves `other`.
    switch (failure) {
    case TranscriptionFailure::noConnection:
        return english ? QStringLiteral("Not transcribed: the service could not be reached.")
                       : QStringLiteral("Nicht transkribiert: Der Dienst war nicht erreichbar.");
    case TranscriptionFailure::timeout:
        return english ? QStringLiteral("Not transcribed: the service did not answer in time.")
                       : QStringLiteral("Nicht transkribiert: Der Dienst hat nicht rechtzeitig geantwortet.");
    case TranscriptionFailure::serviceError:
        return english ? QStringLiteral("Not transcribed: the service reported an error.")
                       : QStringLiteral("Nicht transkribiert: Der Dienst hat einen Fehler gemeldet.");
    case TranscriptionFailure::signedOut:
        return english ? QStringLiteral("Not transcribed: the sign-in has expired.")
                       : QStringLiteral("Nicht transkribiert: Die Anmeldung ist abgelaufen.");
    case TranscriptionFailure::other:
        break;
    }
    return english ? QStringLiteral("Not transcribed: the transcription failed.")
                   : QStringLiteral("Nicht transkribiert: Die Transkription ist fehlgeschlagen.");
}

QString retryingText(bool english)
{
    return english ? QStringLiteral("Transcribing again …") : QStringLiteral("Wird erneut transkribiert …");
}

QString retryLabel(bool english)
{
    return english ? kRetryLabelEn : kRetryLabel;
}

QString shownText(const Recording& recording, bool retrying, bool english)
{
    if (recording.isTranscribed())
        return recordingText(recording);
    // The failure is dereferenced without a check: a recording that is not transcribed must carry
    // a reason unless a retry is under way. The retry notice takes precedence over the old reason.
    return retrying ? retryingText(english) : failureText(*recording.transcriptionFailure, english);
}

} // namespace talvo::UntranscribedRecording
