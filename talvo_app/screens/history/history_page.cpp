/*
 * Assembles the history screen as one column: the list of all recordings takes the spare height,
 * and the record bar sits in a card beneath it if a dictation bloc is supplied.
 */
#include "talvo_app/screens/history/history_page.h"

#include "talvo_app/screens/home/home_page.h"
#include "pemra_components/tiles.h"

#include <QVBoxLayout>

namespace talvo {

ScreenPage buildHistoryPage(HistoryPageDependencies deps)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("HistoryPage"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* list = new HistorySliverList(deps.history, std::nullopt, 16, 16);
    column->addWidget(list, 1);
    // Without a dictation bloc the page is the list alone; the bar gets no history button, so its
    // callback stays empty.
    if (deps.dictation) {
        auto* card = new MaterialCard({ buildRecordingContainer(*deps.dictation, false, {}, deps.hotkeyText) });
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(8, 8, 8, 8);
        l->addWidget(card);
        column->addWidget(holder);
    }
    return ScreenPage { kHistoryPageTitle, {}, body, {} };
}

} // namespace talvo
