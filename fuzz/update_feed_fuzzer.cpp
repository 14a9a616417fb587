// The update feed (appcast XML) as the update host serves it, and the versions it announces.
#include "appcast.h"

#include <QGuiApplication>

using namespace talvo;

// The app always has its application object when it reads the feed; the HTML of the release notes
// needs it (fonts of <pre>, <code> …).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        if (const auto release = parseAppcast(xml)) {
            try {
                (void)compareVersions(release->version, QStringLiteral("0.1.0"));
                (void)compareVersions(QStringLiteral("1.10.2-beta1"), release->version);
            } catch (const UpdateFeedError&) {
            }
        }
    } catch (const UpdateFeedError&) {
    }
    return 0;
}
