#pragma once

#include <QProcess>
#include <QString>
#include <QUuid>

namespace talvo::testing {

// A store prefix of its own per run, so leftovers of an earlier run in the test keyring never match.
inline QString uniqueStorePrefix()
{
    return QStringLiteral("talvo_test_") + QUuid::createUuid().toString(QUuid::Id128);
}

// What the Secret Service itself holds for a full key, asked through libsecret's command line tool.
inline QString secretToolLookup(const QString& fullKey)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Talvo"), QStringLiteral("user"),
            fullKey });
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace talvo::testing
