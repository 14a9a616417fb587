#include "auth_session_store.h"

namespace talvo {

QCoro::Task<std::optional<AuthSession>> AuthSessionStore::readSession()
{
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

} // namespace talvo
