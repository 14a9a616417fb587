/*
 * Turns raw messages from the native keyboard channel into typed key events. listen wraps the
 * caller's handlers in channel handlers, and readEvent checks each incoming map, so the caller
 * gets either a KeyCodeEvent through onEvent or an Error through onError. The service holds no
 * state of its own: listen and clearAll look up the platform instance when they are called, so
 * replacing that instance affects later calls only.
 */
#include "talvo_app/hotkeys/hotkey_service.h"

#include "pemra_utils/async.h"
#include "pemra_utils/log.h"
#include "talvo_native_tools/channels/talvo_native_tools_platform.h"

#include <QStringList>

namespace talvo {

QString KeyCodeEvent::toString() const
{
    return QStringLiteral("KeyCodeEvent(keyCode: %1, type: %2%3)")
        .arg(keyCode)
        .arg(type == KeyCodeEventType::down ? QStringLiteral("KeyCodeEventType.down")
                                            : QStringLiteral("KeyCodeEventType.up"))
        .arg(synthetic ? QStringLiteral(", synthetic: true") : QString());
}

KeyCodeEvent HotkeyService::readEvent(const EncodableValue& event)
{
    const auto* map = event.getIf<EncodableMap>();
    if (!map)
        throw Error(QStringLiteral("Malformed key event: ") + QString::fromStdString(describe(event)));
    // A missing member reads as nullptr. That is accepted for the synthetic flag, while a missing
    // status or key code ends in an Error.
    auto member = [map](const char* name) -> const EncodableValue* {
        auto it = map->find(EncodableValue(name));
        return it == map->end() ? nullptr : &it->second;
    };
    const auto* status = member(native_tools::kKeyStatusKey);
    const auto* code = member(native_tools::kKeyCodeKey);
    const std::string* statusText = status ? status->getIf<std::string>() : nullptr;
    if (!statusText)
        throw Error(QStringLiteral("Malformed key event: ") + QString::fromStdString(describe(event)));
    KeyCodeEventType type;
    if (*statusText == native_tools::kKeyDownStatus)
        type = KeyCodeEventType::down;
    else if (*statusText == native_tools::kKeyUpStatus)
        type = KeyCodeEventType::up;
    else
        throw Error(QStringLiteral("Unknown key event status: ") + QString::fromStdString(*statusText));
    // Read after the status, so an event with an unknown status and no code is reported as an
    // unknown status.
    const auto keyCode = code ? code->integer() : std::nullopt;
    if (!keyCode)
        throw Error(QStringLiteral("Malformed key event: ") + QString::fromStdString(describe(event)));
    const auto* synthetic = member(native_tools::kKeySyntheticKey);
    const bool* syntheticFlag = synthetic ? synthetic->getIf<bool>() : nullptr;
    // An absent or null flag means not synthetic. A value of another type, such as the text
    // "true", rejects the whole event instead of passing as false.
    if (synthetic && !syntheticFlag && !synthetic->isNull())
        throw Error(QStringLiteral("Malformed key event: ") + QString::fromStdString(describe(event)));
    return KeyCodeEvent { static_cast<int>(*keyCode), type, syntheticFlag && *syntheticFlag };
}

std::unique_ptr<EventSubscription> HotkeyService::listen(std::vector<int> keyCodes, KeyCodeEventHandlers handlers)
{
    QStringList shown;
    for (int code : keyCodes)
        shown << QString::number(code);
    logLine(QStringLiteral("Listening for hotkeys: [") + shown.join(QStringLiteral(", ")) + QStringLiteral("]"));

    EventHandlers raw;
    // The handlers are captured by value because this callback runs after listen has returned.
    raw.onEvent = [handlers](const EncodableValue& value) {
        KeyCodeEvent event;
        // The try covers the parsing alone, so an Error thrown by the caller's own onEvent is not
        // mistaken for a malformed event.
        try {
            event = readEvent(value);
        } catch (const Error& e) {
            // Dropped; the subscription stays open.
            if (handlers.onError)
                handlers.onError(e);
            return;
        }
        if (handlers.onEvent)
            handlers.onEvent(event);
    };
    raw.onError = [handlers](const ChannelError& e) {
        if (handlers.onError)
            handlers.onError(e);
    };
    return TalvoNativeToolsPlatform::instance()->listenHotkeys(std::move(keyCodes), std::move(raw));
}

void HotkeyService::clearAll()
{
    startDetached(TalvoNativeToolsPlatform::instance()->clearHotkeyListeners(), QStringLiteral("clearHotkeyListeners"));
}

std::shared_ptr<HotkeyService> TalvoNativeTools::hotkeys()
{
    // The local static is built on the first call, and C++ makes that safe across threads. Later
    // calls share the same object.
    static auto service = std::make_shared<HotkeyService>();
    return service;
}

} // namespace talvo
