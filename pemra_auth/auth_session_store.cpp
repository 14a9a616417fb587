/*
 * Keeps the session and the cookies as two independent texts in one key-value store, the session
 * as JSON and the cookies as one Set-Cookie line each.
 */
#include "pemra_auth/auth_session_store.h"

namespace talvo {

QCoro::Task<std::optional<AuthSession>> AuthSessionStore::readSession()
{
    // No text means no session and gives nullopt, while a text that does not decode throws out of
    // the co_await.
    const std::optional<QString> text = co_await m_store.getString(key);
    if (!text)
        co_return std::nullopt;
    co_return AuthSession::decode(*text);
}

QCoro::Task<void> AuthSessionStore::saveSession(AuthSession session)
{
    QString text = session.encode();
    co_await m_store.setString(key, std::move(text));
}

QCoro::Task<void> AuthSessionStore::deleteSession()
{
    co_await m_store.removeValue(key);
}

QCoro::Task<QList<QNetworkCookie>> AuthSessionStore::readCookies()
{
    const std::optional<QString> text = co_await m_store.getString(cookiesKey);
    QList<QNetworkCookie> cookies;
    if (!text)
        co_return cookies;
    for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        cookies += QNetworkCookie::parseCookies(line.toUtf8());
    co_return cookies;
}

QCoro::Task<void> AuthSessionStore::saveCookies(QList<QNetworkCookie> cookies)
{
    if (cookies.isEmpty()) {
        co_await m_store.removeValue(cookiesKey);
        co_return;
    }
    // The full form keeps domain, path and expiry beside name and value; readCookies() needs them
    // to rebuild the same cookies. The newline between them is what it splits on.
    QStringList lines;
    for (const QNetworkCookie& cookie : cookies)
        lines << QString::fromUtf8(cookie.toRawForm(QNetworkCookie::Full));
    co_await m_store.setString(cookiesKey, lines.join(QLatin1Char('\n')));
}

} // namespace talvo
