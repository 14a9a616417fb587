#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

using talvo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {
QString probe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/single_instance_probe");
}

std::unique_ptr<QProcess> startProbe(const QString& folder)
{
    auto process = std::make_unique<QProcess>();
    process->start(probe(), { folder });
    return process;
}

bool saidFirst(QProcess& process)
{
    return waitUntil(
        [&] {
            process.waitForReadyRead(10);
            return process.peek(64).startsWith("first");
        },
        10s);
}
} // namespace

TEST(SingleInstance, ASecondStartBringsTheFirstToTheFrontAndLeaves)
{
    QTemporaryDir folder;
    auto first = startProbe(folder.path());
    ASSERT_TRUE(saidFirst(*first)) << first->readAllStandardError().toStdString();

    auto second = startProbe(folder.path());
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_TRUE(second->readAllStandardOutput().contains("second"));

    ASSERT_TRUE(first->waitForFinished(10000)) << "the first instance was not asked to show itself";
    EXPECT_TRUE(first->readAllStandardOutput().contains("activated"));
    EXPECT_EQ(first->exitCode(), 0);

    // Once the first has ended, the next start runs.
    auto third = startProbe(folder.path());
    EXPECT_TRUE(saidFirst(*third));
    third->kill();
    third->waitForFinished();
}

TEST(SingleInstance, TheLockOfACrashedInstanceIsTakenOver)
{
    QTemporaryDir folder;
    auto crashed = startProbe(folder.path());
    ASSERT_TRUE(saidFirst(*crashed));
    crashed->kill(); // SIGKILL: the lock file and the socket file stay behind
    crashed->waitForFinished();

    auto next = startProbe(folder.path());
    EXPECT_TRUE(saidFirst(*next)) << "a stale lock kept Talvo from starting";
    auto another = startProbe(folder.path());
    ASSERT_TRUE(another->waitForFinished(10000));
    EXPECT_EQ(another->exitCode(), 3) << "the instance that took over does not answer on its socket";
    EXPECT_TRUE(next->waitForFinished(10000));
}
