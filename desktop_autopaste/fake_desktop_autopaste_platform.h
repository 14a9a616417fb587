#pragma once

#include "desktop_autopaste/desktop_autopaste.h"

#include <QStringList>

#include <optional>

namespace talvo {

// A platform that records what it was asked and answers with a set result or failure; for tests of
// code that pastes.
class FakeDesktopAutopastePlatform : public DesktopAutopastePlatform {
public:
    struct Call {
        QString method;
        QString text;
    };
    std::vector<Call> calls;
    bool result = true;
    // The outcome of a clipboard paste; absent: pasted or failed by `result`.
    std::optional<ClipboardPasteOutcome> outcome;
    std::optional<ChannelError> failure;

    QCoro::Task<bool> pasteIntoCursor(QString text) override { return record(QStringLiteral("pasteIntoCursor"), text); }
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) override
    {
        return record(QStringLiteral("pasteIntoCursorViaClipboard"), text);
    }

    QCoro::Task<ClipboardPasteOutcome> pasteIntoCursorViaClipboardWithOutcome(QString text) override
    {
        const bool pasted = co_await record(QStringLiteral("pasteIntoCursorViaClipboard"), text);
        co_return outcome.value_or(pasted ? ClipboardPasteOutcome::pasted : ClipboardPasteOutcome::failed);
    }

private:
    QCoro::Task<bool> record(QString method, QString text)
    {
        calls.push_back({ method, text });
        if (failure)
            throw *failure;
        co_return result;
    }
};

} // namespace talvo
