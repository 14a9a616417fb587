/*
 * Registers pictures of the hotkey dialog and of a single hotkey chip. Two entries show the
 * dialog's page by itself, driven by a bloc that the sample widget holds, while a third opens the
 * modal over an empty widget once the window is visible. Static construction only records the
 * entries; widgets come into being when a build callback runs.
 */
#include "pemra_utils/async.h"
#include "talvo_app/hotkeys/change_hotkeys_modal.h"
#include "gallery/gallery_registry.h"

#include <QVBoxLayout>

namespace {

using namespace talvo;

// The dialog's page on a sheet-coloured card, listening or showing the current hotkey.
class HotkeysDialogSample : public QWidget {
public:
    explicit HotkeysDialogSample(bool listening)
        : m_bloc({ LogicalKeys::controlLeft, LogicalKeys::letter('k') })
    {
        // Listening starts before the page is built, so the page finds the bloc already in that
        // state.
        if (listening)
            m_bloc.startListening();
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        // The provider and the page are given the same member bloc, so both work on one state.
        l->addWidget(
            BlocProvider<SetupHotkeysListenerBloc>::create(&m_bloc, ChangeHotkeysModal::buildPage(m_bloc, {})));
    }

private:
    SetupHotkeysListenerBloc m_bloc;
};

gallery::Registration listening({
    .name = QStringLiteral("change_hotkeys_modal_listening"),
    .size = QSize(450, 380),
    .build = [](QWidget*) -> QWidget* { return new HotkeysDialogSample(true); },
    .settleMs = 800,
});

gallery::Registration current({
    .name = QStringLiteral("change_hotkeys_modal_current"),
    .size = QSize(450, 380),
    .build = [](QWidget*) -> QWidget* { return new HotkeysDialogSample(false); },
});

gallery::Registration opened({
    .name = QStringLiteral("change_hotkeys_modal_open"),
    .size = QSize(450, 600),
    .build = [](QWidget*) -> QWidget* { return new QWidget; },
    .afterShown =
        [](QWidget* content) {
            // The lambda captures nothing and takes the context as a parameter: parameters are
            // copied into the coroutine frame, whereas captures would be lost with the lambda
            // object once afterShown returns.
            auto opening = [](QWidget* context) -> QCoro::Task<void> {
                auto shown = ChangeHotkeysModal({ LogicalKeys::metaRight }).open(context);
                co_await std::move(shown);
            };
            // afterShown returns void and cannot await, so the coroutine is started detached.
            startDetached(opening(content));
        },
    .settleMs = 800,
});

gallery::Registration chip({
    .name = QStringLiteral("hotkey_chip"),
    .size = QSize(260, 64),
    .build = [](QWidget*) -> QWidget* {
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(16, 16, 16, 16);
        // Left alignment keeps the chip at its preferred width; without it the layout would
        // stretch it across the 260 - 2 * 16 = 228 pixels between the margins.
        l->addWidget(
            new HotkeyChip(parseHotkey({ LogicalKeys::controlLeft, LogicalKeys::letter('k') })), 0, Qt::AlignLeft);
        return holder;
    },
});

} // namespace
