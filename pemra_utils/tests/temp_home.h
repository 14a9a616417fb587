#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace talvo::testing {

// Points HOME and the XDG folders of this test process at a fresh temporary folder, before Qt
// caches any of them (at static initialisation, before main).
inline const QString& temporaryHome()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        const QByteArray home = QFile::encodeName(dir.path());
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("TMPDIR", home + "/tmp");
        QDir().mkpath(dir.path() + QStringLiteral("/tmp"));
        return true;
    }();
    (void)set;
    static const QString path = dir.path();
    return path;
}

namespace {
[[maybe_unused]] const QString& kTemporaryHome = temporaryHome();
}

} // namespace talvo::testing
