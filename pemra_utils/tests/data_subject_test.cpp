/*
 * Pins down the delivery rules of DataSubject, then the value semantics of SelectedValue and a
 * small optional helper. A subject stores a new value at once but hands it to listeners later from
 * the event loop, so the tests add first, call drainEvents and only then compare what was seen.
 * Order, cancelling, closing and destruction are each checked against deliveries that are still
 * pending.
 */
#include "pemra_utils/data_subject.h"
#include "pemra_utils/selected_value.h"
#include "testing/test_support.h"
#include "pemra_utils/utils.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

using namespace talvo;
using talvo::testing::drainEvents;

TEST(DataSubject, AddIsReadableAtOnceButDeliveredLater)
{
    DataSubject<int> subject(0);
    std::vector<int> seen;
    auto sub = subject.listen([&](int v) { seen.push_back(v); });
    subject.add(1);
    EXPECT_EQ(subject.value(), 1);
    EXPECT_TRUE(seen.empty()) << "nothing is delivered from inside add or listen";
    subject.add(2);
    drainEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2})) << "the value at subscription, then each add in order";
}

TEST(DataSubject, LateListenerFirstGetsOnlyTheLatestValue)
{
    DataSubject<int> subject(0);
    subject.add(1);
    subject.add(2);
    subject.add(3);
    std::vector<int> seen;
    auto sub = subject.listen([&](int v) { seen.push_back(v); });
    // Added before any event has run, yet the listener still gets 3 first: the starting value is
    // fixed when listen is called, not when it is delivered.
    subject.add(4);
    drainEvents();
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST(DataSubject, AddFromAListenerIsNotReentrant)
{
    DataSubject<int> subject(0);
    std::vector<QString> log;
    auto sub = subject.listen([&](int v) {
        log.push_back(QStringLiteral("begin %1").arg(v));
        if (v == 1)
            subject.add(2);
        log.push_back(QStringLiteral("end %1").arg(v));
    });
    // Lets the starting 0 through first. If the add made inside the listener were delivered
    // directly, "begin 2" would show up between "begin 1" and "end 1".
    drainEvents();
    subject.add(1);
    drainEvents();
    EXPECT_EQ(log, (std::vector<QString>{"begin 0", "end 0", "begin 1", "end 1", "begin 2", "end 2"}));
}

TEST(DataSubject, CancelStopsPendingAndLaterDeliveries)
{
    DataSubject<int> subject(0);
    std::vector<int> seen;
    auto sub = subject.listen([&](int v) { seen.push_back(v); });
    subject.add(1);
    // At this point 0 and 1 are both still queued; cancelling discards them along with the 2 added
    // afterwards.
    sub.cancel();
    subject.add(2);
    drainEvents();
    EXPECT_TRUE(seen.empty());
}

TEST(DataSubject, CloseTellsListenersOnceAfterPendingValues)
{
    DataSubject<int> subject(0);
    std::vector<QString> log;
    auto sub = subject.listen([&](int v) { log.push_back(QString::number(v)); }, [&] { log.push_back("done"); });
    subject.add(1);
    subject.close();
    drainEvents();
    EXPECT_EQ(log, (std::vector<QString>{"0", "1", "done"}));
    EXPECT_TRUE(subject.isClosed());
}

TEST(DataSubject, DestroyedSubjectDropsPendingDeliveries)
{
    std::vector<int> seen;
    // Declared outside the block so that the subscription outlives its subject.
    Subscription sub;
    {
        DataSubject<int> subject(0);
        sub = subject.listen([&](int v) { seen.push_back(v); });
        subject.add(1);
    }
    drainEvents();
    EXPECT_TRUE(seen.empty());
    sub.cancel(); // cancelling after the subject is gone is harmless
}

TEST(SelectedValue, EqualityHashAndText)
{
    using S = SelectedValue<QString>;
    EXPECT_EQ(S(std::nullopt), S(std::nullopt));
    EXPECT_EQ(S(QString("a")), S(QString("a")));
    EXPECT_NE(S(QString("a")), S(QString("b")));
    EXPECT_NE(S(QString("a")), S(std::nullopt));
    // A present value hashes like the bare value it holds.
    EXPECT_EQ(std::hash<S>{}(S(QString("a"))), std::hash<QString>{}(QString("a")));

    // a known-absent value is not the same as "not known yet"
    std::optional<S> notKnown;
    EXPECT_FALSE(notKnown == S(std::nullopt));
    std::optional<S> known = S(std::nullopt);
    EXPECT_TRUE(known == S(std::nullopt));

    EXPECT_EQ(S(QString("x")).toString(), "SelectedValue(value: x)");
    EXPECT_EQ(S(std::nullopt).toString(), "SelectedValue(value: null)");
    EXPECT_EQ(SelectedValue<int>(42).toString(), "SelectedValue(value: 42)");
}

TEST(Utils, IfNotNull)
{
    // A present 2 is mapped to 2 * 3 = 6, and an absent input stays absent.
    EXPECT_EQ(Utils::ifNotNull(std::optional<int>(2), [](int v) { return v * 3; }), std::optional<int>(6));
    EXPECT_EQ(Utils::ifNotNull(std::optional<int>(), [](int v) { return v * 3; }), std::nullopt);
}
