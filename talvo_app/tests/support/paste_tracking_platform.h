#pragma once

#include "desktop_autopaste/desktop_autopaste.h"

#include <chrono>
#include <memory>
#include <optional>

namespace talvo::testing {

// Forwards pastes to the real platform and notes when they leave and how many still wait for the
// plug-in's answer: a test tears the plug-in down only after the last answer, so that no paste
// coroutine is left suspended for ever.
class PasteTrackingPlatform : public DesktopAutopastePlatform {
public:
    explicit PasteTrackingPlatform(std::shared_ptr<DesktopAutopastePlatform> inner)
        : m_inner(std::move(inner))
    {
    }
    QCoro::Task<bool> pasteIntoCursor(QString text) override
    {
        InFlight counted(*this);
        auto pending = m_inner->pasteIntoCursor(std::move(text));
        co_return co_await std::move(pending);
    }
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) override
    {
        InFlight counted(*this);
        auto pending = m_inner->pasteIntoCursorViaClipboard(std::move(text));
        co_return co_await std::move(pending);
    }

    std::optional<std::chrono::steady_clock::time_point> requested;
    int inFlight = 0;

private:
    struct InFlight {
        explicit InFlight(PasteTrackingPlatform& platform)
            : p(platform)
        {
            p.requested = std::chrono::steady_clock::now();
            ++p.inFlight;
        }
        ~InFlight() { --p.inFlight; }
        PasteTrackingPlatform& p;
    };

    std::shared_ptr<DesktopAutopastePlatform> m_inner;
};

} // namespace talvo::testing
