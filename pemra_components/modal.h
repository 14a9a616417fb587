#pragma once

#include "pemra_components/accessibility.h"
#include "pemra_utils/bloc.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/modal_route.h"
#include "pemra_components/overlay_host.h"
#include "pemra_components/tappable.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QScrollArea>
#include <QVariant>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace talvo {

using WidgetBuilder = std::function<QWidget*(QWidget* context)>;
using ActionsBuilder = std::function<QList<QWidget*>(QWidget* context)>;

// A title in 22-point bold type.
class ModalTitle : public QLabel {
    Q_OBJECT
public:
    explicit ModalTitle(const QString& text, QWidget* parent = nullptr);
};

// An icon action of a modal's top bar.
class ModalTappable : public SimpleTappable {
    Q_OBJECT
public:
    ModalTappable(const QString& tooltip, const QString& icon, std::function<void()> onTap, int iconSize = 24,
        QWidget* parent = nullptr);
};

// One page of a modal: title (or title builder), scrollable content sections, leading top-bar actions.
struct ModalBody {
    std::optional<QString> title;
    WidgetBuilder titleBuilder;
    std::vector<WidgetBuilder> content;
    ActionsBuilder topBarLeading;

    static ModalBody simple(const QString& title, WidgetBuilder child);
};

// The card of a modal page: top bar (leading actions, title, close) above the content sections.
class ModalSheet : public QWidget {
    Q_OBJECT
public:
    explicit ModalSheet(QWidget* parent = nullptr);
    // Builds the page from the body, with this sheet as the context of every builder.
    void populate(const ModalBody& body);

    QWidget* topBar() const { return m_topBar; }
    QWidget* closeButton() const { return m_close; }
    QWidget* contentWidget() const { return m_content; }
    QScrollArea* scrollArea() const { return m_scroll; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_topBar = nullptr;
    QWidget* m_close = nullptr;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// What Modal::show presents.
struct Modal {
    ModalBody body;
    std::function<ModalType(QWidget* context)> typeBuilder;

    // Pushes the page over the whole window; completes with the value it was closed with, absent when
    // it was closed by its close action, a click beside it or Escape.
    static QCoro::Task<std::optional<QVariant>> show(QWidget* context, Modal modal);
    // Closes the modal that holds `context` with `result`.
    static bool close(QWidget* context, std::optional<QVariant> result = std::nullopt);
    // The route currently showing a modal above `context`'s window (tests, gallery).
    static ModalRoute* topRoute(const QWidget* context);
};

// Text at 16 points, a 16-pixel gap and optional actions, aligned to the start.
class InfoModalBody : public QWidget {
    Q_OBJECT
public:
    InfoModalBody(const QString& text, QWidget* actions = nullptr, QWidget* parent = nullptr);
};

struct InfoModal {
    QString title;
    WidgetBuilder body;
    ModalType type = ModalType::dialog;

    static QCoro::Task<std::optional<QVariant>> open(QWidget* context, InfoModal modal);
};

// A row of the given controls.
class ModalActionsBar : public QWidget {
    Q_OBJECT
public:
    explicit ModalActionsBar(const QList<QWidget*>& controls, QWidget* parent = nullptr);
};

// One primary button, shown disabled unless enabled.
class OkModalActionsBar : public QWidget {
    Q_OBJECT
public:
    OkModalActionsBar(bool enabled, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    Button* button() const { return m_button; }

private:
    Button* m_button;
};

// Cancel (outline) and confirm side by side: 3 : 2 with the flag, 2 : 3 without, 16 pixels apart.
class CancelConfirmModalActionsBar : public QWidget {
    Q_OBJECT
public:
    CancelConfirmModalActionsBar(QWidget* context, WidgetBuilder confirmBuilder,
        std::function<void(QWidget* context)> onCancel, bool cancelLarger = false, QWidget* parent = nullptr);
    Button* cancelButton() const { return m_cancel; }
    QWidget* confirmControl() const { return m_confirm; }

private:
    Button* m_cancel;
    QWidget* m_confirm;
};

enum class ConfirmActionType { primary, destructive };

struct ConfirmAction {
    ConfirmActionType type = ConfirmActionType::primary;
    QString icon;
    QString label;
    // The destructive delete action with its localized label.
    static ConfirmAction delete_(QWidget* context);
};

struct ConfirmModal {
    QString question;
    ConfirmAction action;
    ModalType type = ModalType::dialog;

    // True only when the user confirmed.
    QCoro::Task<bool> open(QWidget* context) const;
};

enum class SelectType { direct, confirm };

template <typename T> struct SelectItemsList {
    std::vector<T> items;
};

// A stream of lists: `listen` subscribes and delivers each list.
template <typename T> struct SelectItemsStream {
    std::function<Subscription(std::function<void(const std::vector<T>&)>)> listen;

    // Absent in the subject means that no list has arrived yet.
    static SelectItemsStream fromSubject(DataSubject<std::optional<std::vector<T>>>& subject)
    {
        return { [&subject](std::function<void(const std::vector<T>&)> onList) {
            return subject.listen([onList](const std::optional<std::vector<T>>& v) {
                if (v)
                    onList(*v);
            });
        } };
    }
    static SelectItemsStream fromSubject(DataSubject<std::vector<T>>& subject)
    {
        return { [&subject](std::function<void(const std::vector<T>&)> onList) { return subject.listen(onList); } };
    }
};

namespace detail {
// The content section of a selection list: a progress indicator until items are known, then the items
// and a footer.
class SelectSection : public QWidget {
    Q_OBJECT
public:
    explicit SelectSection(QWidget* parent = nullptr);
    void showLoading();
    void showItems(const QList<QWidget*>& items, QWidget* footer);
    bool isLoading() const { return m_loading; }
    int itemCount() const { return m_itemCount; }
    QWidget* item(int index) const;
    std::any& state() { return m_state; }

private:
    void clear();
    bool m_loading = false;
    int m_itemCount = 0;
    QList<QWidget*> m_items;
    std::any m_state;
};
} // namespace detail

template <typename T> class SelectModal {
public:
    // context, item, (confirm mode) whether it is the selection, a set holding the initial value, tap action
    using ItemBuilder = std::function<QWidget*(QWidget* context, const T& item, std::optional<bool> isSelected,
        const std::optional<std::vector<T>>& initialValues, std::function<void()> onTap)>;

    std::optional<QString> title;
    std::variant<SelectItemsList<T>, SelectItemsStream<T>> source;
    ItemBuilder itemBuilder;
    SelectType selectType = SelectType::direct;
    ModalType modalType = ModalType::dialog;
    std::optional<T> initialValue;
    ActionsBuilder topBarLeading;
    std::shared_ptr<DataSubject<std::optional<T>>> selection
        = std::make_shared<DataSubject<std::optional<T>>>(std::nullopt);

    static SelectModal items(ItemBuilder builder, std::vector<T> items, std::optional<T> initialValue = std::nullopt,
        std::optional<QString> title = std::nullopt)
    {
        SelectModal m;
        m.itemBuilder = std::move(builder);
        m.source = SelectItemsList<T> { std::move(items) };
        m.initialValue = std::move(initialValue);
        m.title = std::move(title);
        return m;
    }

    static SelectModal stream(ItemBuilder builder, SelectItemsStream<T> stream,
        std::optional<T> initialValue = std::nullopt, ActionsBuilder topBarLeading = {})
    {
        SelectModal m;
        m.itemBuilder = std::move(builder);
        m.source = std::move(stream);
        m.initialValue = std::move(initialValue);
        m.topBarLeading = std::move(topBarLeading);
        return m;
    }

    // The chosen item; absent when the list was closed without a choice.
    QCoro::Task<std::optional<T>> open(QWidget* context) const
    {
        auto chosen = std::make_shared<std::optional<T>>();
        const SelectModal self = *this;
        // a list opened again starts without a marked item
        self.selection->add(std::nullopt);
        ModalBody body;
        body.title = title ? *title : cl(context).select();
        body.topBarLeading = topBarLeading;
        body.content.push_back([self, chosen](QWidget* ctx) { return self.buildSection(ctx, chosen); });
        const ModalType type = modalType;
        auto shown = Modal::show(context, Modal { std::move(body), [type](QWidget*) { return type; } });
        const auto result = co_await std::move(shown);
        if (!result)
            co_return std::nullopt;
        co_return *chosen;
    }

private:
    struct State {
        std::optional<std::vector<T>> items;
        Subscription itemsSubscription;
        Subscription selectionSubscription;
    };

    QWidget* buildSection(QWidget* context, std::shared_ptr<std::optional<T>> chosen) const
    {
        auto* section = new detail::SelectSection(context);
        section->state() = std::make_shared<State>();
        auto* state = std::any_cast<std::shared_ptr<State>&>(section->state()).get();
        const SelectModal self = *this;
        auto rebuild = [section, state, self, chosen]() {
            if (!state->items) {
                section->showLoading();
                return;
            }
            const std::optional<std::vector<T>> initial = self.initialValue
                ? std::optional<std::vector<T>>(std::vector<T> { *self.initialValue })
                : std::nullopt;
            QList<QWidget*> widgets;
            for (const T& item : *state->items) {
                std::function<void()> onTap;
                if (self.selectType == SelectType::direct) {
                    onTap = [section, chosen, item] {
                        *chosen = item;
                        Modal::close(section, QVariant(true));
                    };
                } else {
                    onTap = [selection = self.selection, item] { selection->add(item); };
                }
                std::optional<bool> isSelected;
                if (self.selectType == SelectType::confirm)
                    isSelected = self.selection->value() && *self.selection->value() == item;
                QWidget* control = self.itemBuilder(section, item, isSelected, initial, onTap);
                if (control) {
                    // read as a list item: the marked one in confirm mode, else the current value
                    Accessibility::setRole(control, QAccessible::ListItem);
                    Accessibility::setSelected(
                        control, isSelected ? *isSelected : (self.initialValue && *self.initialValue == item));
                }
                widgets.push_back(control);
            }
            QWidget* footer = nullptr;
            if (self.selectType == SelectType::confirm) {
                const bool enabled = self.selection->value().has_value();
                footer = new OkModalActionsBar(
                    enabled, cl(section).select(), [section, chosen, selection = self.selection] {
                        *chosen = selection->value();
                        Modal::close(section, QVariant(true));
                    });
            } else {
                footer = new Gap(16);
            }
            section->showItems(widgets, footer);
        };
        if (const auto* list = std::get_if<SelectItemsList<T>>(&source)) {
            state->items = list->items;
        } else {
            const auto& stream = std::get<SelectItemsStream<T>>(source);
            state->itemsSubscription = stream.listen([state, rebuild](const std::vector<T>& items) {
                state->items = items;
                rebuild();
            });
        }
        state->selectionSubscription = selection->listen([rebuild](const std::optional<T>&) { rebuild(); });
        rebuild();
        return section;
    }
};

// Closes the adaptive modal without a result: a close icon in a circle.
class CupertinoModalCloseButton : public SimpleTappable {
    Q_OBJECT
public:
    explicit CupertinoModalCloseButton(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent*) override;
};

// Header row (close button at the start, title centred in 18-point type) above the body.
class CupertinoModalPageContainer : public QWidget {
    Q_OBJECT
public:
    CupertinoModalPageContainer(const QString& title, QWidget* body, QWidget* parent = nullptr);
    CupertinoModalCloseButton* closeButton() const { return m_close; }

private:
    CupertinoModalCloseButton* m_close;
    QLabel* m_title;
    QWidget* m_header;
};

// A larger form: a pop-up on desktop-wide windows, a sheet rising from the bottom otherwise.
struct AdaptiveCupertinoModal {
    std::vector<BlocDefiner> definers;
    std::function<QWidget*(QWidget* context, bool isDesktop)> builder;

    static QCoro::Task<std::optional<QVariant>> show(QWidget* context, AdaptiveCupertinoModal modal);
};

} // namespace talvo
