/*
 * Carries paste requests from the application to the current platform object. A DesktopAutopaste
 * call opens an OwnSyntheticInputScope, takes a shared copy of that object under instanceMutex and
 * awaits its method. The channel implementation sends the text as a one-entry map over AppChannels
 * and turns the reply into a bool or a ClipboardPasteOutcome, raising ChannelError for a reply it
 * cannot read.
 */
#include "desktop_autopaste/desktop_autopaste.h"

#include "desktop_autopaste/own_synthetic_input.h"

#include <mutex>

namespace talvo {

using namespace desktop_autopaste;

namespace {

// Guards only the pointer; the pastes themselves run outside the lock.
std::mutex instanceMutex;

// Call with instanceMutex held: the reference is to the shared pointer itself, which setInstance()
// overwrites.
std::shared_ptr<DesktopAutopastePlatform>& currentInstance()
{
    static std::shared_ptr<DesktopAutopastePlatform> platform
        = std::make_shared<MethodChannelDesktopAutopaste>(nullptr);
    return platform;
}

} // namespace

// Hands out a copy, so a platform replaced during a paste lives until that paste ends.
std::shared_ptr<DesktopAutopastePlatform> DesktopAutopastePlatform::instance()
{
    std::lock_guard lock(instanceMutex);
    return currentInstance();
}

void DesktopAutopastePlatform::setInstance(std::shared_ptr<DesktopAutopastePlatform> platform)
{
    std::lock_guard lock(instanceMutex);
    currentInstance() = std::move(platform);
}

// The channels are not owned and must outlive this object; null is allowed and makes each call
// fail with NO_HANDLER.
MethodChannelDesktopAutopaste::MethodChannelDesktopAutopaste(AppChannels* channels)
    : m_channels(channels)
{
}

// Fallback for platforms that know only true or false. A subclass whose
// pasteIntoCursorViaClipboard() calls this method must override it, or the two would call each
// other without end.
QCoro::Task<ClipboardPasteOutcome> DesktopAutopastePlatform::pasteIntoCursorViaClipboardWithOutcome(QString text)
{
    const bool pasted = co_await pasteIntoCursorViaClipboard(std::move(text));
    co_return pasted ? ClipboardPasteOutcome::pasted : ClipboardPasteOutcome::failed;
}

namespace {

ChannelError malformedReply(const QString& method, const EncodableValue& result)
{
    return ChannelError(QStringLiteral("Unexpected reply to %1 on channel \"%2\": %3")
                            .arg(method, QString::fromLatin1(kChannelName), QString::fromStdString(describe(result))),
        QStringLiteral("MALFORMED_REPLY"));
}

// An absent result counts as false.
bool truthValue(const EncodableValue& result, const QString& method)
{
    if (result.isNull())
        return false;
    if (const bool* value = result.getIf<bool>())
        return *value;
    // Another type, such as the string "yes", raises a failure, so it cannot pass for a refused
    // paste.
    throw malformedReply(method, result);
}

} // namespace

QCoro::Task<bool> MethodChannelDesktopAutopaste::pasteIntoCursor(QString text)
{
    const QString method = QString::fromLatin1(kPasteIntoCursorMethod);
    EncodableValue result = co_await invoke(method, std::move(text));
    co_return truthValue(result, method);
}

QCoro::Task<bool> MethodChannelDesktopAutopaste::pasteIntoCursorViaClipboard(QString text)
{
    const auto outcome = co_await pasteIntoCursorViaClipboardWithOutcome(std::move(text));
    // The text arrived in both cases; notConfirmed gives false even though the text is on the
    // clipboard.
    co_return outcome == ClipboardPasteOutcome::pasted
        || outcome == ClipboardPasteOutcome::previousClipboardNotRestored;
}

QCoro::Task<ClipboardPasteOutcome> MethodChannelDesktopAutopaste::pasteIntoCursorViaClipboardWithOutcome(QString text)
{
    const QString method = QString::fromLatin1(kPasteIntoCursorViaClipboardMethod);
    EncodableValue result = co_await invoke(method, std::move(text));
    // The plug-in names the outcome; a plain truth value says pasted or not.
    if (const std::string* name = result.getIf<std::string>()) {
        static const std::pair<const char*, ClipboardPasteOutcome> names[] = {
            { kPastedOutcome, ClipboardPasteOutcome::pasted },
            { kPreviousClipboardNotRestoredOutcome, ClipboardPasteOutcome::previousClipboardNotRestored },
            { kNotConfirmedOutcome, ClipboardPasteOutcome::notConfirmed },
            { kFailedOutcome, ClipboardPasteOutcome::failed },
        };
        for (const auto& [known, outcome] : names)
            if (*name == known)
                co_return outcome;
        throw malformedReply(method, result);
    }
    // Only named replies can give previousClipboardNotRestored or notConfirmed; here true becomes
    // pasted, and false or an absent result becomes failed.
    co_return truthValue(result, method) ? ClipboardPasteOutcome::pasted : ClipboardPasteOutcome::failed;
}

QCoro::Task<EncodableValue> MethodChannelDesktopAutopaste::invoke(QString method, QString text)
{
    const QString channel = QString::fromLatin1(kChannelName);
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!m_channels)
        throw ChannelError(QStringLiteral("No handler for channel \"%1\" (its plug-in is not loaded)").arg(channel),
            QStringLiteral("NO_HANDLER"));
    EncodableMap arguments { { EncodableValue(kTextArgument), EncodableValue(text.toStdString()) } };
    co_return co_await m_channels->invokeMethod(channel, method, std::move(arguments));
}

QCoro::Task<bool> DesktopAutopaste::pasteIntoCursor(QString text)
{
    // Kept in the coroutine frame, so it stays open across the suspension and closes when the
    // paste completes or throws.
    OwnSyntheticInputScope own;
    auto platform = DesktopAutopastePlatform::instance();
    co_return co_await platform->pasteIntoCursor(std::move(text));
}

QCoro::Task<bool> DesktopAutopaste::pasteIntoCursorViaClipboard(QString text)
{
    OwnSyntheticInputScope own;
    auto platform = DesktopAutopastePlatform::instance();
    co_return co_await platform->pasteIntoCursorViaClipboard(std::move(text));
}

QCoro::Task<ClipboardPasteOutcome> DesktopAutopaste::pasteIntoCursorViaClipboardWithOutcome(QString text)
{
    OwnSyntheticInputScope own;
    auto platform = DesktopAutopastePlatform::instance();
    co_return co_await platform->pasteIntoCursorViaClipboardWithOutcome(std::move(text));
}

} // namespace talvo
