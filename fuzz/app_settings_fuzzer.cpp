// The stored settings record ("app_settings" in the plain store): any text another version, a crash
// or the user left there.
#include "talvo_db/app_settings.h"

#include <cstdlib>

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const AppSettings settings = AppSettings::fromJsonText(text);
        (void)settings.toString();
        // What we write, we read back unchanged.
        if (AppSettings::fromJsonText(settings.toJsonText()) != settings)
            std::abort();
    } catch (const AppSettingsReadError&) {
    }
    return 0;
}
