#include "talvo_app/app_loader.h"

#include "pemra_utils/async.h"
#include "pemra_utils/error_reporter.h"

namespace talvo {

AppLoader::AppLoader(Dependencies deps, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    m_layout = new QStackedLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    show(State::loading, nullptr, nullptr);
    m_subscription = m_deps.sessions->listen([this](const SessionValue& v) { enqueue(v); });
}

AppLoader::~AppLoader()
{
    *m_alive = false;
    m_subscription.cancel();
    // Screens go before the cores whose components they watch.
    delete m_frame;
    m_authenticatedCore.reset();
    m_loginCore.reset();
}

void AppLoader::enqueue(const SessionValue& value)
{
    m_pending.push_back(value);
    if (!m_draining)
        startDetached(drain(), QStringLiteral("AppLoader"));
}

QCoro::Task<void> AppLoader::drain()
{
    m_draining = true;
    auto alive = m_alive;
    while (*alive && !m_pending.empty()) {
        const SessionValue value = m_pending.front();
        m_pending.pop_front();
        // A value that fails is reported and the loader goes on with the next one.
        try {
            if (!value) {
                show(State::loading, nullptr, nullptr);
            } else if (!value->value()) {
                show(State::login, m_deps.buildLoginCore(), nullptr);
            } else if (m_state != State::authenticated) {
                // A renewed session while signed in keeps the current core (and its history).
                auto building = m_deps.buildAuthenticatedCore();
                std::unique_ptr<AuthenticatedCore> core = co_await std::move(building);
                if (!*alive)
                    co_return;
                show(State::authenticated, nullptr, std::move(core));
            }
        } catch (...) {
            if (!*alive)
                co_return;
            ErrorReporter::report(std::current_exception(), QStringLiteral("AppLoader"));
        }
    }
    if (*alive)
        m_draining = false;
}

void AppLoader::show(State state, std::unique_ptr<LoginCore> login, std::unique_ptr<AuthenticatedCore> authenticated)
{
    QWidget* next = nullptr;
    switch (state) {
    case State::loading:
        next = m_deps.loadingFrame ? m_deps.loadingFrame() : new QWidget;
        break;
    case State::login:
        next = m_deps.loginFrame ? m_deps.loginFrame(*login) : new QWidget;
        break;
    case State::authenticated:
        next = m_deps.authenticatedFrame ? m_deps.authenticatedFrame(*authenticated) : new QWidget;
        break;
    }
    m_layout->addWidget(next);
    m_layout->setCurrentWidget(next);
    // The old frame goes first so nothing on screen watches the old core's components any more.
    delete m_frame;
    m_frame = next;
    m_authenticatedCore = std::move(authenticated);
    m_loginCore = std::move(login);
    m_state = state;
    if (state == State::login && m_deps.window)
        m_deps.window->resize(QSize(450, 600));
}

} // namespace talvo
