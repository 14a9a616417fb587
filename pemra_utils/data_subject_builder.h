#pragma once

#include "pemra_utils/data_subject.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace talvo {

namespace detail {
// Hosts the widget a builder made and swaps it on rebuild.
class BuilderHost : public QWidget {
public:
    explicit BuilderHost(QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    void setContent(QWidget* content)
    {
        if (m_content)
            m_content->deleteLater();
        m_content = content;
        if (content)
            layout()->addWidget(content);
    }
    QWidget* content() const { return m_content; }
    int buildCount() const { return m_builds; }

protected:
    int m_builds = 0;

private:
    QPointer<QWidget> m_content;
};
} // namespace detail

// Shows builder(context, value) and rebuilds with every value the subject delivers.
template <typename T> class DataSubjectBuilder : public detail::BuilderHost {
public:
    using Builder = std::function<QWidget*(QWidget* context, const T& value)>;

    DataSubjectBuilder(DataSubject<T>& subject, Builder builder, QWidget* parent = nullptr)
        : BuilderHost(parent)
        , m_builder(std::move(builder))
    {
        rebuild(subject.value());
        // The first delivery repeats the value just built with.
        m_subscription = subject.listen([this](const T& v) {
            if (std::exchange(m_replayPending, false))
                return;
            rebuild(v);
        });
    }

private:
    void rebuild(const T& value)
    {
        ++m_builds;
        setContent(m_builder(this, value));
    }
    Builder m_builder;
    bool m_replayPending = true;
    Subscription m_subscription;
};

// Rebuilds from the latest value of each subject whenever either delivers.
template <typename A, typename B> class CombinedDataSubjectBuilder : public detail::BuilderHost {
public:
    using Builder = std::function<QWidget*(QWidget* context, const A& a, const B& b)>;

    CombinedDataSubjectBuilder(
        DataSubject<A>& subject1, DataSubject<B>& subject2, Builder builder, QWidget* parent = nullptr)
        : BuilderHost(parent)
        , m_builder(std::move(builder))
        , m_a(subject1.value())
        , m_b(subject2.value())
    {
        rebuild();
        // Each subject's first delivery repeats the value just built with.
        m_sub1 = subject1.listen([this](const A& a) {
            if (std::exchange(m_replayPending1, false))
                return;
            m_a = a;
            rebuild();
        });
        m_sub2 = subject2.listen([this](const B& b) {
            if (std::exchange(m_replayPending2, false))
                return;
            m_b = b;
            rebuild();
        });
    }

private:
    void rebuild()
    {
        ++m_builds;
        setContent(m_builder(this, m_a, m_b));
    }
    Builder m_builder;
    A m_a;
    B m_b;
    bool m_replayPending1 = true;
    bool m_replayPending2 = true;
    Subscription m_sub1;
    Subscription m_sub2;
};

} // namespace talvo
