/*
 * Turns a LoginError into the text shown to the user. std::visit picks the Visitor overload for
 * the alternative held, and since there is no catch-all, a new alternative in LoginError does not
 * compile until it gets an overload here. The texts for an unreachable service and an expired
 * session follow the language of the default QLocale, with German for anything but English; the
 * others are German throughout.
 */
#include "pemra_auth/login_error.h"

#include <QLocale>

namespace talvo {

QString loginErrorToString(const LoginError& error)
{
    struct Visitor {
        QString operator()(const InvalidCredentialsLoginError&) const
        {
            return QStringLiteral("Deine E-Mail oder dein Passwort ist ungültig.");
        }
        QString operator()(const PasswordTooShortLoginError&) const
        {
            return QStringLiteral("Dein Passwort ist zu kurz. Es muss mindestens 8 Zeichen lang sein.");
        }
        QString operator()(const EmptyEmailOrPasswordLoginError&) const
        {
            return QStringLiteral("-Mail und Passwort dürfen nicht leer sein.");
        }
        QString operator()(const UnknownLoginError& e) const
        {
            // Joined with + rather than arg(), so a "%1" inside the service's message is shown as
            // it is. Message "Bad" with code "X1" gives "Unbekannter Fehler: Bad (Code: X1)".
            return QStringLiteral("Unbekannter Fehler: ") + e.message + QStringLiteral(" (Code: ") + e.code
                + QStringLiteral(")");
        }
        QString operator()(const SessionNotSavedLoginError& e) const
        {
            // The store's own message follows the hint unchanged, in whatever language it came.
            return QStringLiteral("Die Anmeldung konnte nicht sicher gespeichert werden. Ist ein Schlüsselbund "
                                  "(Secret Service) erreichbar und entsperrt? ")
                + e.message;
        }
        QString operator()(const ServiceUnreachableLoginError& e) const
        {
            // Read on each call, so a changed default locale takes effect with the next message.
            const bool english = QLocale().language() == QLocale::English;
            QString text;
            // A rejected certificate gets its own advice, because checking the network or trying
            // again would not help there.
            if (e.certificate)
                text = english ? QStringLiteral("The connection to the Talvo service was refused: its certificate is "
                                                "not trusted. Ask whoever runs the service for its certificate.")
                               : QStringLiteral("Die Verbindung zum Talvo-Dienst wurde abgelehnt: Sein Zertifikat ist "
                                                "nicht vertrauenswürdig. Frage, wer den Dienst betreibt, nach dem "
                                                "Zertifikat.");
            else
                text = english ? QStringLiteral("The Talvo service cannot be reached. Check your network connection "
                                                "and try again in a moment.")
                               : QStringLiteral("Der Talvo-Dienst ist nicht erreichbar. Prüfe deine Netzwerkverbindung "
                                                "und versuche es gleich noch einmal.");
            // The cause goes on a line of its own and is not translated. Without one the label is
            // left out too.
            if (!e.cause.isEmpty())
                text += QStringLiteral("\nDetails: ") + e.cause;
            return text;
        }
        QString operator()(const SessionExpiredLoginError&) const
        {
            // The only one of these not caused by what was typed here; it follows the interface language.
            if (QLocale().language() == QLocale::English)
                return QStringLiteral("Your session has expired. Please sign in again.");
            return QStringLiteral("Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.");
        }
    };
    return std::visit(Visitor {}, error);
}

} // namespace talvo
