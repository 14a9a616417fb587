#pragma once

#include "talvo_app/screens/history/history_list.h"
#include "talvo_app/screens/screen_page.h"

#include <functional>

namespace talvo {

class DictationBloc;

struct HistoryPageDependencies {
    DictationBloc* dictation = nullptr;
    HistoryListDependencies history;
    // The display text of the configured hotkey, for the record bar's hint.
    std::function<QString()> hotkeyText;
};

// Every stored recording, newest at the bottom, with the record bar below so dictation works here too.
ScreenPage buildHistoryPage(HistoryPageDependencies deps);
inline const QString kHistoryPageTitle = QStringLiteral("Historie");

} // namespace talvo
