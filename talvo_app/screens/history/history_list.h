#pragma once

#include "talvo_db/app_database.h"
#include "pemra_utils/data_subject.h"
#include "pemra_components/hover_popup.h"
#include "talvo_db/recording_file_store.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

// What the list and its tiles need from the application.
struct HistoryListDependencies {
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RecordingFileStore> files;
    // The "Training" action: open the recording's details page.
    std::function<void(const RecordingId&)> openDetails;
    // "Erneut transkribieren" on a recording the service has not transcribed; absent: not offered.
    std::function<void(const RecordingId&)> retryTranscription;
    // The recordings being transcribed again right now (may be null).
    DataSubject<QSet<QString>>* retrying = nullptr;
};

// The text a tile shows for `recording` above `context`: its transcript, or why it has none.
QString shownTileText(const Recording& recording, const HistoryListDependencies& deps, const QWidget* context);

// The recording's text on the tile: painted word-wrapped, so its height can be measured without a widget.
class TileText : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPixelSize = 13;
    explicit TileText(const QString& text, QWidget* parent = nullptr);
    static QFont textFont();
    static int heightFor(const QString& text, int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightFor(m_text, width); }
    QSize sizeHint() const override;
    // Painted in the theme's warning red instead of its text colour.
    void setAlert(bool alert) { m_alert = alert; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    bool m_alert = false;
};

// One recording: a card with its text (click copies), the creation time above and the actions below
// while the pointer is over it or while it has the keyboard focus.
class RecordingTile : public HoverPopup2 {
    Q_OBJECT
public:
    static constexpr int kCardPadding = 8;
    static constexpr int kTextPadding = 8;

    RecordingTile(Recording recording, HistoryListDependencies deps, QWidget* parent = nullptr);
    ~RecordingTile() override;

    const Recording& recording() const { return m_recording; }
    const QString& shownText() const { return m_shownText; }
    // The tile's height for a width, without building it.
    static int heightFor(const QString& text, int width);
    // The pressable text area (focus target, copy on click).
    QWidget* pressable() const;
    // The pop-up buttons by their label ("Training", "Kopieren", "Erneut transkribieren", "Löschen"), while shown.
    QWidget* popupAction(const QString& label) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Recording m_recording;
    HistoryListDependencies m_deps;
    QString m_shownText;
};

// The recordings, newest at the bottom of a view anchored there, with tiles built only for the rows
// in sight. Heights of rows never shown are estimated; shown rows are measured exactly. The vertical
// scroll bar's value is the distance from the bottom, so 0 is the newest end.
class HistorySliverList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kSpaceBelow = 10;
    static constexpr int kMaxWidth = 800;
    static constexpr int kSideInset = 16;
    // Height of the line that opens the recordings of one run when the list shows several runs.
    static constexpr int kSessionHeaderHeight = 28;
    inline static const QString kEmptyText = QStringLiteral("Keine Aufnahmen gefunden.");

    // `sessionId` absent: every stored recording. `topGap`/`bottomGap`: space above and below the list.
    HistorySliverList(HistoryListDependencies deps, std::optional<AppSessionId> sessionId, int topGap, int bottomGap,
        QWidget* parent = nullptr);
    ~HistorySliverList() override;

    // Shows this list instead of the database's (gallery and tests).
    void setRecordings(std::vector<Recording> recordings);
    const std::vector<Recording>& recordings() const { return *m_rows; }
    bool hasReceivedList() const { return m_received; }
    // Tiles that exist now, bottom to top.
    QList<RecordingTile*> visibleTiles() const;
    // Session headers that exist now ("Sitzung vom …"), bottom to top.
    QList<QWidget*> visibleSessionHeaders() const;
    int distanceFromBottom() const;
    void scrollToDistanceFromBottom(int distance);

protected:
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool viewportEvent(QEvent*) override;
    // Tab walks the list, then the rows in sight top to bottom (each with its pop-up actions), then on.
    bool focusNextPrevChild(bool next) override;

private:
    void onFocusChanged(QWidget* old, QWidget* now);
    struct Measured {
        QString text;
        int width = 0;
        int height = 0;
    };
    int tileWidth() const;
    int rowHeight(int displayIndex);
    int estimate(const Recording& row, int width) const;
    // The session header's height above this row: it opens the row's run when the list spans several.
    int headerAbove(int displayIndex) const;
    const Recording& rowAt(int displayIndex) const
    {
        return (*m_rows)[m_rows->size() - 1 - static_cast<std::size_t>(displayIndex)];
    }
    void showRows(std::shared_ptr<const std::vector<Recording>> rows);
    void relayout();
    void updateRange();
    void ensureTileVisible(RecordingTile* tile);
    QList<QWidget*> tabStops() const;

    HistoryListDependencies m_deps;
    int m_topGap;
    int m_bottomGap;
    // Shared with the database stream: 10,000 rows are never copied on the UI thread.
    std::shared_ptr<const std::vector<Recording>> m_rows = std::make_shared<const std::vector<Recording>>();
    QHash<QString, Measured> m_measured;
    QHash<QString, QPointer<RecordingTile>> m_tiles;
    QHash<qint64, QPointer<QWidget>> m_headers;
    bool m_grouped = false;
    bool m_severalSessions = false;
    QWidget* m_emptyLabel = nullptr;
    Subscription m_subscription;
    Subscription m_retryingSubscription;
    bool m_received = false;
    bool m_laying = false;
};

} // namespace talvo
