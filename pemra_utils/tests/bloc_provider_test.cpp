/*
 * Checks how providers nested in the widget tree are found from a widget below them, and how often
 * the data-driven builders rebuild. The provider tests wrap a leaf widget, then search upwards
 * from it by type. The builder tests change a subject, run the event loop with drainEvents and
 * count the builds, because values are delivered through the loop and not from inside add.
 */
#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject_builder.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

using namespace talvo;
using talvo::testing::drainEvents;

namespace {
struct ABloc : ProvidedBloc<ABloc> { };
struct BBloc : ProvidedBloc<BBloc> { };
struct CBloc : ProvidedBloc<CBloc> { };
// These two are related by inheritance but lack the ProvidedBloc base, so the test looks them up
// through BlocProvider directly.
struct BaseBloc : BlocBase { };
struct DerivedBloc : BaseBloc { };
} // namespace

TEST(BlocProvider, FirstDefinerIsOutermostAndLookupIsByExactType)
{
    ABloc a;
    BBloc b;
    CBloc c;
    // The leaf is a bare pointer because it ends up as a child widget below root; deleting root
    // deletes it too.
    auto* leaf = new QWidget;
    std::unique_ptr<QWidget> root(
        MultiBlocProvider::create({ BlocDefiner::of(&a), BlocDefiner::of(&b), BlocDefiner::of(&c) }, leaf));

    EXPECT_EQ(&ABloc::of(leaf), &a);
    EXPECT_EQ(&BBloc::of(leaf), &b);
    EXPECT_EQ(&CBloc::of(leaf), &c);

    // A is the outermost node; C wraps the leaf directly
    auto* outer = dynamic_cast<BlocProviderNode*>(root.get());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->bloc(), &a);
    auto* inner = dynamic_cast<BlocProviderNode*>(leaf->parentWidget());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->bloc(), &c);
    // from B's own node, A is reachable but C is not
    auto* bNode = dynamic_cast<BlocProviderNode*>(inner->parentWidget());
    ASSERT_NE(bNode, nullptr);
    EXPECT_EQ(&ABloc::of(bNode), &a);
    // The search starts at A's node here, with B and C both below it, so the throw shows that
    // lookup does not descend.
    EXPECT_THROW(CBloc::of(bNode->parentWidget()), ProviderNotFound);
}

// Both definers have the same type. The later one in the list is the inner node, so the search
// from the leaf meets it first.
TEST(BlocProvider, InnerDuplicateHidesOuter)
{
    ABloc outerA, innerA;
    auto* leaf = new QWidget;
    std::unique_ptr<QWidget> root(
        MultiBlocProvider::create({ BlocDefiner::of(&outerA), BlocDefiner::of(&innerA) }, leaf));
    EXPECT_EQ(&ABloc::of(leaf), &innerA);
}

TEST(BlocProvider, BaseTypeDoesNotFindDerivedProviderAndErrorTextIsExact)
{
    DerivedBloc derived;
    auto* leaf = new QWidget;
    std::unique_ptr<QWidget> root(BlocProvider<DerivedBloc>::create(&derived, leaf));
    EXPECT_EQ(&BlocProvider<DerivedBloc>::of(leaf), &derived);
    try {
        BlocProvider<BaseBloc>::of(leaf);
        FAIL() << "lookup by base type must fail";
    } catch (const ProviderNotFound& e) {
        // The whole text is compared, including its spelling and the space before the third line
        // break, so a change to the message has to be made here as well.
        EXPECT_EQ(e.text(),
            "A BlocProvider ancestor with Type BaseBloc should be given in the widget tree.\n"
            "If this is not true this propably means that BlocProvider.of<BaseBloc>(context)\n"
            "was called while no BlocProvider with Type of BaseBloc was created in an \n"
            "ancestor widget.");
    }
}

TEST(DataSubjectBuilder, BuildsAtOnceAndRebuildsPerDeliveredValue)
{
    DataSubject<std::optional<int>> subject(std::nullopt);
    std::vector<std::optional<int>> built;
    DataSubjectBuilder<std::optional<int>> node(subject, [&](QWidget*, const std::optional<int>& v) {
        built.push_back(v);
        return new QLabel(v ? QString::number(*v) : QStringLiteral("absent"));
    });
    // No events have run yet, so this one build came from the constructor itself.
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0], std::nullopt) << "absent values reach the builder";
    subject.add(5);
    drainEvents();
    EXPECT_EQ(built.back(), std::optional<int>(5));
    EXPECT_EQ(static_cast<QLabel*>(node.content())->text(), "5");
}

TEST(CombinedDataSubjectBuilder, RebuildsWhenOnlyTheSecondChanges)
{
    DataSubject<int> first(1);
    DataSubject<QString> second(QStringLiteral("a"));
    std::vector<std::pair<int, QString>> built;
    CombinedDataSubjectBuilder<int, QString> node(first, second, [&](QWidget*, int a, const QString& b) {
        built.emplace_back(a, b);
        return new QWidget;
    });
    // The first deliveries are let through and their record cleared, so what is counted below
    // comes from the change to second alone. The build then pairs the unchanged 1 with the new
    // "b".
    drainEvents();
    built.clear();
    second.add(QStringLiteral("b"));
    drainEvents();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0], std::make_pair(1, QString("b")));
}

// A builder builds once at creation, not again when its first delivery repeats the same value; after
// that every delivered value (also an equal one) is one build.
TEST(DataSubjectBuilder, BuildsOnceAtCreationThenOncePerValue)
{
    DataSubject<int> subject(1);
    DataSubject<int> other(2);
    int single = 0;
    int combined = 0;
    DataSubjectBuilder<int> node(subject, [&](QWidget*, int) {
        ++single;
        return new QWidget;
    });
    CombinedDataSubjectBuilder<int, int> pair(subject, other, [&](QWidget*, int, int) {
        ++combined;
        return new QWidget;
    });
    drainEvents();
    EXPECT_EQ(single, 1);
    EXPECT_EQ(combined, 1);
    // The value equals the current one and still counts as a build. Both nodes listen to subject,
    // so each counter goes from 1 to 2 although other never changes.
    subject.add(1);
    drainEvents();
    EXPECT_EQ(single, 2);
    EXPECT_EQ(combined, 2);
}
