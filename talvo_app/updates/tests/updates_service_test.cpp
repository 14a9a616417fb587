#include "talvo_app/updates/appcast_update_checker.h"
#include "talvo_app/updates/auto_updater.h"
#include "testing/service_process.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::runTask;
using Kind = UpdateCheckOutcome::Kind;

// The reference service announces the version given with --latest-version; the checker compares it
// with the installed one as numbers, part by part.
TEST(UpdateFeedFromTheService, NewerSameAndOlderThanInstalled)
{
    talvo::testing::ServiceProcess service({ "--engine", "fixed", "--latest-version", "1.10.0" });
    const QUrl feed = updateFeedUrl(service.baseUrl().toString() + QStringLiteral("/"));
    ASSERT_EQ(feed.path(), QStringLiteral("/releases/appcast/appcast-windows-msix.xml"));

    struct Case {
        const char* installed;
        Kind expected;
    };
    for (const Case& c : { Case { "1.9.3", Kind::updateAvailable }, Case { "1.10.0", Kind::upToDate },
             Case { "1.10", Kind::upToDate }, Case { "1.11.0", Kind::upToDate } }) {
        SCOPED_TRACE(c.installed);
        AppcastUpdateChecker checker({ QString::fromLatin1(c.installed) });
        runTask(checker.setFeedUrl(feed));
        const UpdateCheckOutcome outcome = runTask(checker.fetchOutcome());
        EXPECT_EQ(outcome.kind, c.expected) << outcome.failure.toStdString();
        if (c.expected == Kind::updateAvailable) {
            EXPECT_EQ(outcome.release->version, QStringLiteral("1.10.0"));
            EXPECT_EQ(outcome.release->downloadUrl,
                QUrl(service.baseUrl().toString() + QStringLiteral("/releases/download/Talvo-1.10.0.msix")));
            EXPECT_EQ(outcome.release->notes, QStringLiteral("Talvo 1.10.0\nImprovements and fixes."));
        }
    }
}
