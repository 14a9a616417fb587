/*
 * Shows the user how an update check is going and what it found, in a modal whose body is swapped
 * in place and in a toast for finds made in the background. The presenter's calls first look for a
 * modal that is still open and change it; otherwise they open a new one over the frame on screen.
 * The download button leads to the browser, with a question in between when the download and the
 * feed have different hosts. A background find becomes a toast that opens the same modal, or waits
 * until a toast host is shown. The list of open modals and the waiting notice are static and
 * unlocked, so all of this belongs on the GUI thread.
 */
#include "talvo_app/updates/update_modal.h"

#include "pemra_utils/async.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "pemra_utils/log.h"
#include "pemra_components/modal.h"
#include "pemra_components/overlay_host.h"
#include "pemra_utils/routing.h"
#include "pemra_components/toast.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace talvo {

QString UpdateTexts::available(const QString& version, const QString& installed) const
{
    // Both values go into one arg() call, which fills the places in a single pass: a version that
    // itself contained %2 would stay as it is, while chained calls would put the installed version
    // into it.
    return availableFormat.arg(version, installed);
}
QString UpdateTexts::upToDate(const QString& installed) const
{
    return upToDateFormat.arg(installed);
}
QString UpdateTexts::failed(const QString& failure) const
{
    return failedFormat.arg(failure);
}
QString UpdateTexts::toastSubtitle(const QString& version) const
{
    return toastSubtitleFormat.arg(version);
}
QString UpdateTexts::downloadFrom(const QString& host) const
{
    return downloadFromFormat.arg(host);
}
QString UpdateTexts::foreignHost(const QString& host, const QString& feedHost) const
{
    return foreignHostFormat.arg(host, feedHost);
}

const UpdateTexts& UpdateTexts::german()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Designated initialisers must stand in the order in which the fields are declared; a field
    // left out still compiles and just takes its default.
    static const UpdateTexts texts {
        .checkingTitle = QStringLiteral("Nach Updates suchen"),
        .checking = QStringLiteral("Talvo sucht nach einer neueren Version …"),
        .availableTitle = QStringLiteral("Update verfügbar"),
        .upToDateTitle = QStringLiteral("Keine Updates verfügbar"),
        .failedTitle = QStringLiteral("Update-Suche fehlgeschlagen"),
        .notesHeader = QStringLiteral("Neuerungen"),
        .download = QStringLiteral("Herunterladen"),
        .later = QStringLiteral("Später"),
        .ok = QStringLiteral("OK"),
        .downloadFailed = QStringLiteral("Download-Seite konnte nicht geöffnet werden"),
        .openAnyway = QStringLiteral("Trotzdem öffnen"),
        .cancel = QStringLiteral("Abbrechen"),
        .availableFormat = QStringLiteral("Talvo %1 ist verfügbar. Installiert ist Version %2."),
        .upToDateFormat = QStringLiteral("Talvo ist auf dem neuesten Stand (Version %1)."),
        .failedFormat = QStringLiteral("Die Suche nach Updates ist fehlgeschlagen: %1"),
        .toastSubtitleFormat = QStringLiteral("Talvo %1 ist verfügbar. Klicke hier für Details."),
        .downloadFromFormat = QStringLiteral("Download von %1"),
        .foreignHostFormat = QStringLiteral("Der Download liegt auf %1, nicht auf %2, von wo die Update-Suche kam. "
                                            "Öffne ihn nur, wenn du %1 vertraust."),
    };
    return texts;
}

const UpdateTexts& UpdateTexts::english()
{
    static const UpdateTexts texts {
        .checkingTitle = QStringLiteral("Checking for updates"),
        .checking = QStringLiteral("Talvo is looking for a newer version …"),
        .availableTitle = QStringLiteral("Update available"),
        .upToDateTitle = QStringLiteral("No updates available"),
        .failedTitle = QStringLiteral("Update check failed"),
        .notesHeader = QStringLiteral("What's new"),
        .download = QStringLiteral("Download"),
        .later = QStringLiteral("Later"),
        .ok = QStringLiteral("OK"),
        .downloadFailed = QStringLiteral("Could not open the download page"),
        .openAnyway = QStringLiteral("Open anyway"),
        .cancel = QStringLiteral("Cancel"),
        .availableFormat = QStringLiteral("Talvo %1 is available. You have version %2."),
        .upToDateFormat = QStringLiteral("Talvo is up to date (version %1)."),
        .failedFormat = QStringLiteral("The update check failed: %1"),
        .toastSubtitleFormat = QStringLiteral("Talvo %1 is available. Click here for details."),
        .downloadFromFormat = QStringLiteral("Download from %1"),
        .foreignHostFormat = QStringLiteral("The download is on %1, not on %2 where the update check came from. "
                                            "Open it only if you trust %1."),
    };
    return texts;
}

// English needs the exact locale name "en"; every other name, and a context without localizations,
// gives German.
const UpdateTexts& UpdateTexts::of(const QWidget* context)
{
    const auto* texts = ComponentsLocalizations::of(context);
    return texts && texts->localeName() == u"en" ? english() : german();
}

// port() is -1 when the address names no port, and then the host stands alone. With port 8443
// given, a host "a" becomes "a:8443".
QString downloadHost(const QUrl& url)
{
    const QString host = url.host();
    return url.port() >= 0 ? host + u':' + QString::number(url.port()) : host;
}

// Compares the encoded form of the two hosts without regard to case, so two spellings of one
// international name count as equal. Port and scheme play no part, and a subdomain counts as a
// different host.
bool isForeignHost(const QUrl& download, const QUrl& feed)
{
    return download.host(QUrl::FullyEncoded).compare(feed.host(QUrl::FullyEncoded), Qt::CaseInsensitive) != 0;
}

namespace {

QString titleOf(const UpdateTexts& texts, const UpdateCheckOutcome& outcome)
{
    // There is no default branch, so a compiler that checks enum switches can point here when a
    // kind is added. A failed check leaves the switch and gets the title below it.
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::updateAvailable:
        return texts.availableTitle;
    case UpdateCheckOutcome::Kind::upToDate:
        return texts.upToDateTitle;
    case UpdateCheckOutcome::Kind::failed:
        break;
    }
    return texts.failedTitle;
}

// Installs the layout on the given widget, which then owns it. Margins and spacing are zero, so
// the gaps in the modal are just those added with addSpacing().
QVBoxLayout* column(QWidget* body)
{
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

QWidget* actionsBar(const QList<QWidget*>& actions)
{
    auto* bar = new ModalActionsBar(actions);
    // The cast is unchecked and relies on the bar having a QHBoxLayout. The stretch at the end
    // takes the spare width, which keeps the buttons together at the start of the row.
    static_cast<QHBoxLayout*>(bar->layout())->addStretch();
    return bar;
}

// The callbacks passed in capture the modal content's this pointer. The button sits in a body
// owned by that content and is destroyed with it, so it cannot call into a content that is gone.
Button* button(
    const QString& label, ButtonType type, const char* name, std::function<void()> onTap, const QString& icon = {})
{
    auto* b = new Button(label, type, std::move(onTap), icon);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// In order of creation, newest last. An entry turns null when its widget is destroyed and stays in
// the list until the next content is constructed, so readers must skip nulls.
std::vector<QPointer<UpdateModalContent>>& openModals()
{
    static std::vector<QPointer<UpdateModalContent>> modals;
    return modals;
}

// The widget modals open over: the frame that is on screen now. A frame replaced after its successor
// was built clears the root navigator, so the toast host's visible frame is the fallback.
QWidget* modalContext()
{
    if (auto* host = dynamic_cast<OverlayHost*>(Routing::rootNavigator()))
        return host;
    if (auto* toasts = ToastHost::current()) {
        for (auto* host : toasts->findChildren<OverlayHost*>())
            if (host->isVisible())
                return host;
    }
    // With no frame to open over, showOrLog() writes a log line and the presenter's showChecking()
    // does nothing.
    return nullptr;
}

// Reusing an open modal comes first, so a result replaces the checking text there instead of
// stacking a second modal on top.
void showOrLog(const UpdateCheckOutcome& outcome)
{
    if (auto* open = UpdateModalContent::open()) {
        open->showOutcome(outcome);
        return;
    }
    if (auto* context = modalContext()) {
        // The coroutine takes the outcome by value because it runs on after this function has
        // returned, when the caller's object may be gone.
        startDetached(showUpdateOutcomeModal(context, outcome), QStringLiteral("update modal"));
        return;
    }
    logLine(QStringLiteral("Update check: ") + titleOf(UpdateTexts::german(), outcome));
}

} // namespace

UpdateModalContent::UpdateModalContent(std::shared_ptr<QPointer<ModalTitle>> title, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
{
    setObjectName(QStringLiteral("UpdateOutcomeBody"));
    // setContent() adds each body to layout(), so the layout has to exist before any content is
    // shown.
    column(this);
    auto& modals = openModals();
    std::erase_if(modals, [](const auto& m) { return m.isNull(); });
    modals.emplace_back(this);
}

// Searches from the newest content back and climbs the parents of each to find its route.
UpdateModalContent* UpdateModalContent::open()
{
    for (auto it = openModals().rbegin(); it != openModals().rend(); ++it) {
        UpdateModalContent* content = *it;
        if (!content)
            continue;
        ModalRoute* route = nullptr;
        for (QWidget* w = content->parentWidget(); w && !route; w = w->parentWidget())
            route = qobject_cast<ModalRoute*>(w);
        // A content with no route above it counts as open too. One whose route is leaving is
        // passed over, because an outcome put there would vanish with it.
        if (!route || !route->isLeaving())
            return content;
    }
    return nullptr;
}

// Looked up on each call, so a change of language reaches the next content, while the body on
// screen keeps the texts it was built with.
const UpdateTexts& UpdateModalContent::texts() const
{
    return UpdateTexts::of(this);
}

void UpdateModalContent::setContent(const QString& title, QWidget* body, QWidget* focus)
{
    if (*m_title)
        (*m_title)->setText(title);
    // Keyboard users stay inside the modal: the focus moves to the new content's first action.
    const bool hadFocus = m_body && m_body->isAncestorOf(QApplication::focusWidget());
    // later: the button whose press brought us here is still in its click handler
    if (m_body) {
        // Hiding takes the focus away from a child of the old body, which is why hadFocus is read
        // before this. It also frees the space in the layout at once, though the deletion waits
        // for the event loop.
        m_body->hide();
        m_body->deleteLater();
    }
    // Bodies are built without a parent; adding one to the layout makes it a child of this widget,
    // which owns it from then on.
    m_body = body;
    layout()->addWidget(body);
    // Focus that was outside the old body stays where it is, so a result that arrives by itself
    // does not pull it away. For the first content there is no old body, and the focus is not set
    // here.
    if (focus && hadFocus)
        focus->setFocus(Qt::OtherFocusReason);
}

void UpdateModalContent::showChecking()
{
    m_state = State::checking;
    const UpdateTexts& t = texts();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("updateChecking"));
    auto* l = column(body);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* progress = new ProgressIndicator(24);
    progress->setObjectName(QStringLiteral("updateProgress"));
    // The indicator has no text of its own, so a screen reader gets the sentence shown beside it.
    progress->setAccessibleName(t.checking);
    row->addWidget(progress, 0, Qt::AlignVCenter);
    auto* text = makeLabel(t.checking, 16, Typography::regular);
    text->setObjectName(QStringLiteral("updateCheckingText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    l->addLayout(row);
    l->addSpacing(8);
    setContent(t.checkingTitle, body, nullptr);
}

// An outcome of kind updateAvailable must carry a release, since it is dereferenced here without a
// test. The other kinds need only the installed version or the failure text.
void UpdateModalContent::showOutcome(const UpdateCheckOutcome& outcome)
{
    using Kind = UpdateCheckOutcome::Kind;
    m_state = State::outcome;
    // Kept for the buttons, which run after the caller's object may be gone. The question's Cancel
    // button passes m_outcome itself, so both sides can be the same object.
    m_outcome = outcome;
    const UpdateTexts& t = texts();
    auto* body = new QWidget;
    auto* l = column(body);

    QString text;
    switch (outcome.kind) {
    case Kind::updateAvailable:
        // With version 2.1 found and 2.0 installed, the English text reads "Talvo 2.1 is
        // available. You have version 2.0."
        text = t.available(outcome.release->version, outcome.installedVersion);
        break;
    case Kind::upToDate:
        text = t.upToDate(outcome.installedVersion);
        break;
    case Kind::failed:
        text = t.failed(outcome.failure);
        break;
    }
    l->addWidget(new InfoModalBody(text));

    QList<QWidget*> actions;
    Button* first = nullptr;
    if (outcome.kind == Kind::updateAvailable) {
        if (!outcome.release->notes.isEmpty()) {
            auto* header = makeLabel(t.notesHeader, 16, Typography::semiBold);
            header->setObjectName(QStringLiteral("updateNotesHeader"));
            l->addWidget(header);
            l->addSpacing(4);
            auto* notes = makeLabel(outcome.release->notes, 14, Typography::regular, ColorRoles::muted());
            notes->setObjectName(QStringLiteral("updateNotes"));
            notes->setWordWrap(true);
            // Plain text shows any markup in the notes as characters, where a label's automatic
            // detection could render it.
            notes->setTextFormat(Qt::PlainText);
            l->addWidget(notes);
            l->addSpacing(16);
        }
        // The address opens in the browser: the user sees where it leads before pressing.
        auto* host = makeLabel(
            t.downloadFrom(downloadHost(outcome.release->downloadUrl)), 14, Typography::regular, ColorRoles::muted());
        host->setObjectName(QStringLiteral("updateDownloadHost"));
        host->setTextFormat(Qt::PlainText);
        host->setWordWrap(true);
        l->addWidget(host);
        l->addSpacing(12);
        first = button(
            t.download, ButtonType::primary, "updateDownload", [this] { download(); }, QStringLiteral("download"));
        // Later and OK just close the modal; nothing is stored here about the version having been
        // put off.
        actions << first << button(t.later, ButtonType::outline, "updateLater", [this] { Modal::close(this); });
    } else {
        first = button(t.ok, ButtonType::primary, "updateOk", [this] { Modal::close(this); });
        actions << first;
    }
    l->addWidget(actionsBar(actions));
    setContent(titleOf(t, outcome), body, first);
}

void UpdateModalContent::download()
{
    // The release is read below, and only this kind of outcome is expected to have one.
    if (m_outcome.kind != UpdateCheckOutcome::Kind::updateAvailable)
        return;
    if (isForeignHost(m_outcome.release->downloadUrl, m_outcome.feedUrl))
        askBeforeOpening();
    else
        openDownload();
}

void UpdateModalContent::askBeforeOpening()
{
    m_state = State::asking;
    const UpdateTexts& t = texts();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("updateForeignHost"));
    auto* l = column(body);
    auto* question
        = makeLabel(t.foreignHost(downloadHost(m_outcome.release->downloadUrl), downloadHost(m_outcome.feedUrl)), 16);
    question->setObjectName(QStringLiteral("updateForeignHostQuestion"));
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    l->addWidget(question);
    l->addSpacing(16);
    // Cancel goes back to the outcome, rebuilt from m_outcome, and does not close the modal.
    auto* cancel = button(t.cancel, ButtonType::outline, "updateForeignHostCancel", [this] { showOutcome(m_outcome); });
    auto* open = button(
        t.openAnyway, ButtonType::destructive, "updateOpenAnyway", [this] { openDownload(); },
        QStringLiteral("open_in_new"));
    l->addWidget(actionsBar({ cancel, open }));
    // Cancel is the button offered the focus, so a key pressed once more after Download goes back
    // and does not open the address.
    setContent(titleOf(t, m_outcome), body, cancel);
}

void UpdateModalContent::openDownload()
{
    // The lambda captures nothing on purpose: its closure dies when openDownload() returns, while
    // the coroutine may still be waiting. Parameters are copied into the coroutine's own frame and
    // last as long as it does. The content is passed as a QPointer because the user can close the
    // modal during the wait.
    auto open = [](QPointer<UpdateModalContent> self, QUrl url, QString failed) -> QCoro::Task<void> {
        const bool opened = co_await Routing::launchUrl(url.toString());
        // After a failure the modal stays open as it is, so the button can be pressed again, and
        // the toast shows the address.
        if (!opened) {
            ToastBuilder::showAutoCloseToast(failed, url.toString(), ToastType::error);
            co_return;
        }
        if (self)
            Modal::close(self);
    };
    startDetached(
        open(this, m_outcome.release->downloadUrl, texts().downloadFailed), QStringLiteral("update download"));
}

namespace {

// Turns a toast into a button: a click (not a swipe) or Enter/Space opens the modal.
class ToastActivation : public QObject {
public:
    // The toast is the parent, so this object is destroyed with it and whoever creates it need not
    // keep it.
    ToastActivation(Toast* toast, UpdateCheckOutcome outcome, const QString& description)
        : QObject(toast)
        , m_toast(toast)
        , m_outcome(std::move(outcome))
    {
        toast->installEventFilter(this);
        // The toast can be reached with the Tab key, while a click does not move the focus to it.
        toast->setFocusPolicy(Qt::TabFocus);
        toast->setCursor(Qt::PointingHandCursor);
        toast->setAccessibleDescription(description);
    }

    void activate()
    {
        // The outcome is handed on before the toast is dismissed, because this object and
        // m_outcome live no longer than the toast.
        showOrLog(m_outcome);
        if (m_toast && !m_toast->isClosing())
            m_toast->dismiss();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Global coordinates, since positions relative to the toast would shift along with it
            // if it moves under the pointer.
            m_pressAt = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        case QEvent::MouseButtonRelease: {
            const auto at = static_cast<QMouseEvent*>(event)->globalPosition();
            // The distance is the sum of both axes: from (100, 50) to (104, 53) is 7 and counts as
            // a click, to (105, 53) is 8 and does not. The call is queued so that the toast
            // finishes handling the release first; it is dropped if this object is destroyed
            // before then.
            if ((at - m_pressAt).manhattanLength() < 8)
                QMetaObject::invokeMethod(
                    this, [this] { activate(); }, Qt::QueuedConnection);
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                activate();
                // The key is used up here and does not go on to the toast. Mouse events do go on,
                // so the toast still handles its own presses and swipes.
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QPointer<Toast> m_toast;
    UpdateCheckOutcome m_outcome;
    QPointF m_pressAt;
};

// Holds a notice that came before any window could show it (the first check finishes during start-up)
// and hands it to the first toast host that is shown.
class PendingNotice : public QObject {
public:
    // Holds one notice at a time: a newer one that comes while the first still waits replaces its
    // outcome. The application object must exist, as it becomes the parent.
    static void keep(UpdateCheckOutcome outcome)
    {
        static QPointer<PendingNotice> pending;
        if (!pending)
            pending = new PendingNotice(QCoreApplication::instance());
        pending->m_outcome = std::move(outcome);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ToastHost*>(watched)) {
            // Queued, so the notice is shown after the host has finished handling its Show event.
            // The lambda copies the outcome and runs on the application object, because this one
            // is about to be deleted.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [outcome = m_outcome] { WidgetUpdatePresenter().notifyUpdateAvailable(outcome); },
                Qt::QueuedConnection);
            deleteLater();
            // The deletion comes later, so the filter is removed now; a second Show event before
            // then would otherwise deliver the notice twice.
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }

private:
    explicit PendingNotice(QObject* app)
        : QObject(app)
    {
        // A filter on the application sees the events of every object in its thread, so the toast
        // host need not exist yet.
        app->installEventFilter(this);
    }
    UpdateCheckOutcome m_outcome;
};

} // namespace

QCoro::Task<void> showUpdateModal(QWidget* context, std::optional<UpdateCheckOutcome> outcome)
{
    // Title and content are built by separate callbacks. They share this slot so that the content
    // can set the title, and the QPointer in it turns null once the title is destroyed.
    auto title = std::make_shared<QPointer<ModalTitle>>();
    ModalBody body;
    // The title starts empty and gets its text from setContent(), which skips a null pointer. A
    // title built after the content would therefore stay empty until the content next changes.
    body.titleBuilder = [title](QWidget*) -> QWidget* {
        auto* t = new ModalTitle(QString());
        *title = t;
        return t;
    };
    body.content.push_back([title, outcome](QWidget* ctx) -> QWidget* {
        auto* holder = new QWidget(ctx);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(16, 16, 16, 16);
        auto* content = new UpdateModalContent(title, holder);
        l->addWidget(content);
        // Without an outcome the check is still running. Its result later finds this content
        // through UpdateModalContent::open() and replaces the checking body.
        if (outcome)
            content->showOutcome(*outcome);
        else
            content->showChecking();
        return holder;
    });
    co_await Modal::show(context, Modal { std::move(body), [](QWidget*) { return ModalType::dialog; } });
}

QCoro::Task<void> showUpdateOutcomeModal(QWidget* context, UpdateCheckOutcome outcome)
{
    co_await showUpdateModal(context, std::move(outcome));
}

// An open modal that still shows an earlier outcome is turned back to checking.
void WidgetUpdatePresenter::showChecking()
{
    if (auto* open = UpdateModalContent::open()) {
        open->showChecking();
        return;
    }
    if (auto* context = modalContext())
        startDetached(showUpdateModal(context, std::nullopt), QStringLiteral("update modal"));
}

void WidgetUpdatePresenter::showOutcome(const UpdateCheckOutcome& outcome)
{
    // If the user has closed the checking modal in the meantime, the result opens a new one.
    showOrLog(outcome);
}

// The outcome must carry a release, as its version is read on both paths.
void WidgetUpdatePresenter::notifyUpdateAvailable(const UpdateCheckOutcome& outcome)
{
    auto* host = ToastHost::current();
    // A hidden host is treated like a missing one, since nobody would see a toast there.
    if (!host || !host->isVisible()) {
        logLine(QStringLiteral("Update available: Talvo ") + outcome.release->version);
        PendingNotice::keep(outcome);
        return;
    }
    // Longer than the usual three seconds, since it leads somewhere, and waiting while pointed at or
    // focused; once gone, "Nach Updates suchen" finds the same version again.
    const UpdateTexts& texts = UpdateTexts::of(host->child());
    const QString subtitle = texts.toastSubtitle(outcome.release->version);
    auto* toast = host->showToast({ texts.availableTitle, subtitle, ToastType::info, kUpdateToastDuration });
    // The subtitle serves as the accessible description too, so the hint to click is also there
    // for a screen reader.
    new ToastActivation(toast, outcome, subtitle);
}

} // namespace talvo
