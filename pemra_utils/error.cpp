/*
 * Turns any caught failure into text: the exception_ptr overload rethrows to recover the type,
 * then defers to the reference overload, which falls back to what().
 */
#include "pemra_utils/error.h"

namespace talvo {

QString errorText(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace talvo
