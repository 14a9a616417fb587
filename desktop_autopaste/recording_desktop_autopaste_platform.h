#pragma once

#include "desktop_autopaste.h"

#include <QStringList>

#include <optional>

namespace talvo {

// A platform that records what it was asked and answers with a set result or failure; for tests of
// code that pastes.
class RecordingDesktopAutopastePlatform : public DesktopAutopastePlatform {
public:
    struct Call {
        QString method;
        QString text;
    };
    std::vector<Call> calls;
    bool result = true;
    std::optional<ChannelError> failure;

    QCoro::Task<bool> pasteIntoCursor(QString text) override { return record(QStringLiteral("pasteIntoCursor"), text); }
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) override
    {
        return record(QStringLiteral("pasteIntoCursorViaClipboard"), text);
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
