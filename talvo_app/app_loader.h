/*
 * Keeps one frame widget on screen that fits the latest session value, together with the core this
 * frame works on. Session values come in through the subscription, wait in m_pending and are taken
 * one at a time by drain(), which builds the core and passes it to show(). show() replaces frame,
 * core and state together. No value yet means loading, a value without a session means login, and
 * a value with one means authenticated.
 */
#pragma once

#include "pemra_auth/auth_session.h"
#include "talvo_app/cores.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/desktop_window_utils.h"
#include "pemra_utils/selected_value.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace talvo {

using SessionValue = std::optional<SelectedValue<AuthSession>>;

// Root screen node: follows the session subject and switches loading → login → authenticated.
class AppLoader : public QWidget {
public:
    enum class State { loading, login, authenticated };

    struct Dependencies {
        DataSubject<SessionValue>* sessions = nullptr;
        DesktopWindowUtils* window = nullptr;
        std::function<std::unique_ptr<LoginCore>()> buildLoginCore;
        std::function<QCoro::Task<std::unique_ptr<AuthenticatedCore>>()> buildAuthenticatedCore;
        std::function<QWidget*()> loadingFrame;
        std::function<QWidget*(LoginCore&)> loginFrame;
        std::function<QWidget*(AuthenticatedCore&)> authenticatedFrame;
    };

    explicit AppLoader(Dependencies deps, QWidget* parent = nullptr);
    ~AppLoader() override;

    State state() const { return m_state; }
    LoginCore* loginCore() const { return m_loginCore.get(); }
    AuthenticatedCore* authenticatedCore() const { return m_authenticatedCore.get(); }
    QWidget* frame() const { return m_frame; }

private:
    void enqueue(const SessionValue& value);
    QCoro::Task<void> drain();
    void show(State state, std::unique_ptr<LoginCore> login, std::unique_ptr<AuthenticatedCore> authenticated);

    Dependencies m_deps;
    State m_state = State::loading;
    std::unique_ptr<LoginCore> m_loginCore;
    std::unique_ptr<AuthenticatedCore> m_authenticatedCore;
    QPointer<QWidget> m_frame;
    QStackedLayout* m_layout = nullptr;
    std::deque<SessionValue> m_pending;
    // True while a drain() runs, so enqueue() starts no second one and values are handled in
    // arrival order.
    bool m_draining = false;
    // drain() holds its own copy, which outlives the widget: after a co_await it reads false there
    // and returns without touching a member.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_subscription;
};

} // namespace talvo
