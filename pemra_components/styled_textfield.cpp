/*
 * Wraps one editor, a QLineEdit or a QPlainTextEdit chosen at construction, in a painted frame
 * with an optional label, prefix and suffix, and keeps its text in step with a shared
 * TextEditingModel. Typed text goes from the editor to the model and then to onChanged; text set
 * on the model goes to the editor without calling onChanged, with m_syncing marking the updates in
 * progress. fitHeight sizes the multi-line editor from its wrapped text, and applyTheme sets the
 * colours on each show.
 */
#include "pemra_components/styled_textfield.h"

#include "pemra_components/controls.h"
#include "pemra_components/paint_utils.h"
#include "pemra_components/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

namespace talvo {

TextEditingModel::TextEditingModel(const QString& text, QObject* parent)
    : QObject(parent)
    , m_text(text)
{
}

// Equal text sends no signal, which ends the round trip between listeners that write back what
// they received. The text is stored before the signal, so a slot that reads text() gets the new
// one.
void TextEditingModel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged(text);
}

namespace {
const QChar kMask(0x2022); // "•"

// Qt 6.4's text control crashes on pasting clipboard data without any format, which is what X11 gives
// while nobody owns the clipboard: Ctrl+V would end the program.
class ClipboardSafePlainTextEdit : public QPlainTextEdit {
protected:
    bool canInsertFromMimeData(const QMimeData* source) const override
    {
        return source && !source->formats().isEmpty() && QPlainTextEdit::canInsertFromMimeData(source);
    }
    // A paste without any format is dropped here and leaves the text as it was.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (source && !source->formats().isEmpty())
            QPlainTextEdit::insertFromMimeData(source);
    }
};

// The frame takes no focus itself: StyledTextfield::eventFilter copies the editor's focus into the
// flag and then asks for a repaint.
class FieldFrame : public QWidget {
public:
    using QWidget::QWidget;
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The body is inset by kRingMargin on each side to leave room for the ring inside the
        // widget, so gaining focus doesn't change the layout.
        const QRectF body = QRectF(rect()).adjusted(StyledTextfield::kRingMargin, StyledTextfield::kRingMargin,
            -StyledTextfield::kRingMargin, -StyledTextfield::kRingMargin);
        p.fillPath(roundedPath(body, 8), t.isDark() ? QColor(0x12, 0x12, 0x15) : QColor(Qt::white));
        p.setPen(QPen(focused ? t.primary : t.inputBorder, 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1-pixel border on whole pixels, and the radius drops from
        // 8 to 7.5 to keep the corners concentric.
        p.drawPath(roundedPath(body.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
        if (focused) {
            p.setPen(QPen(withAlpha(t.ring, 0.45), 2));
            // At an inset of 1 the 2-pixel pen covers exactly the 2-pixel margin around the body.
            // The radius is 9 because this path lies one pixel outside the body.
            p.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), 9));
        }
    }
};
} // namespace

// The model may be null, and the field then works on its own text. Otherwise it is held by a raw
// pointer and not owned, so it must outlive any editing in the field. The prefix and suffix become
// children of the frame.
StyledTextfield::StyledTextfield(TextEditingModel* model, StyledTextfieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("StyledTextfield"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* label = nullptr;
    if (!m_options.label.isEmpty()) {
        label = makeLabel(m_options.label, 14, Typography::medium);
        label->setObjectName(QStringLiteral("fieldLabel"));
        label->setContentsMargins(kRingMargin, 0, 0, 0);
        column->addWidget(label);
    }
    auto* frame = new FieldFrame;
    m_frame = frame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(kRingMargin + 12, kRingMargin + 1, kRingMargin + 12, kRingMargin + 1);
    row->setSpacing(8);
    if (m_options.prefix)
        row->addWidget(m_options.prefix, 0, Qt::AlignVCenter);

    // Hidden text needs the echo mode of a QLineEdit, so obscureText forces one line whatever
    // maxLines says. An absent maxLines, or one other than 1, gives the multi-line editor.
    const bool singleLine = m_options.obscureText || (m_options.maxLines && *m_options.maxLines == 1);
    const QFont font = Typography::font(14);
    if (singleLine) {
        m_line = new QLineEdit;
        m_line->setFont(font);
        m_line->setFrame(false);
        m_line->setClearButtonEnabled(false);
        m_line->setPlaceholderText(m_options.hint);
        // The text is set before the signals are connected, so the starting text calls neither
        // onChanged nor the model.
        m_line->setText(model ? model->text() : QString());
        m_line->setMinimumHeight(34);
        m_line->setAttribute(Qt::WA_MacShowFocusRect, false);
        // The style sheet takes the mask as a decimal code: 0x2022 is written as 8226.
        m_line->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; "
                                             "lineedit-password-character: %1; }")
                                  .arg(kMask.unicode()));
        setObscureText(m_options.obscureText);
        // These hints guide on-screen keyboards and input methods; they don't validate text from a
        // hardware keyboard or a paste.
        switch (m_options.keyboard) {
        case KeyboardKind::emailAddress:
            m_line->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
            break;
        case KeyboardKind::number:
            m_line->setInputMethodHints(Qt::ImhDigitsOnly);
            break;
        case KeyboardKind::url:
            m_line->setInputMethodHints(Qt::ImhUrlCharactersOnly);
            break;
        default:
            break;
        }
        // textEdited fires for the user's edits but not for setText, so text coming from the model
        // doesn't reach onChanged. The model is updated first, so a callback that reads it finds
        // the new text.
        connect(m_line, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_syncing = true;
            if (m_model)
                m_model->setText(text);
            m_syncing = false;
            if (m_options.onChanged)
                m_options.onChanged(text);
        });
        connect(m_line, &QLineEdit::returnPressed, this, [this] {
            if (m_options.onSubmitted)
                m_options.onSubmitted(m_line->text());
        });
        m_line->installEventFilter(this);
        row->addWidget(m_line, 1);
    } else {
        m_multi = new ClipboardSafePlainTextEdit;
        m_multi->setFont(font);
        m_multi->setFrameShape(QFrame::NoFrame);
        m_multi->setPlaceholderText(m_options.hint);
        m_multi->setPlainText(model ? model->text() : QString());
        // Tab moves on to the next widget instead of inserting a tab character.
        m_multi->setTabChangesFocus(true);
        m_multi->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
        m_multi->document()->setDocumentMargin(4);
        // Without a line limit the field grows to fit its text and needs no scroll bar; with one,
        // the text beyond the limit has to scroll.
        m_multi->setVerticalScrollBarPolicy(m_options.maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        m_multi->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // QPlainTextEdit sends this signal for changes made by the program as well, so m_syncing
        // has to tell the two apart. The height is fitted before that test because text from the
        // model changes the line count too.
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this] {
            fitHeight();
            if (m_syncing)
                return;
            const QString text = m_multi->toPlainText();
            m_syncing = true;
            if (m_model)
                m_model->setText(text);
            m_syncing = false;
            if (m_options.onChanged)
                m_options.onChanged(text);
        });
        m_multi->installEventFilter(this);
        // The viewport is a widget of its own, and its width decides where lines wrap, so its
        // resizes are watched separately from the editor's focus.
        m_multi->viewport()->installEventFilter(this);
        // the document margin already indents the text; keep it in line with single-line fields
        row->setContentsMargins(kRingMargin + 9, kRingMargin + 3, kRingMargin + 6, kRingMargin + 3);
        row->addWidget(m_multi, 1);
    }
    if (m_options.suffix)
        row->addWidget(m_options.suffix, 0, Qt::AlignVCenter);
    column->addWidget(frame);

    // assistive technology reads the field by its label (the hint when there is none)
    QWidget* field = editor();
    field->setAccessibleName(m_options.label.isEmpty() ? m_options.hint : m_options.label);
    // Without a label the hint is already the name, so it isn't repeated as the description.
    if (!m_options.label.isEmpty() && !m_options.hint.isEmpty())
        field->setAccessibleDescription(m_options.hint);
    if (label)
        label->setBuddy(field);
    // Giving focus to the field as a whole puts it in the editor.
    setFocusProxy(field);

    if (model) {
        connect(model, &TextEditingModel::textChanged, this, [this](const QString& text) {
            if (m_syncing)
                return;
            // setPlainText sends textChanged at once, and this flag keeps that handler from
            // writing back to the model and calling onChanged. The comparisons below skip equal
            // text, because setting it again would move the cursor.
            m_syncing = true;
            if (m_line && m_line->text() != text)
                m_line->setText(text);
            if (m_multi && m_multi->toPlainText() != text)
                m_multi->setPlainText(text);
            m_syncing = false;
        });
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fitHeight();
}

QWidget* StyledTextfield::editor() const
{
    if (m_line)
        return m_line;
    return m_multi;
}

void StyledTextfield::setObscureText(bool obscure)
{
    m_options.obscureText = obscure;
    if (m_line)
        m_line->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

QString StyledTextfield::displayText() const
{
    if (m_line)
        return m_line->displayText();
    return m_multi ? m_multi->toPlainText() : QString();
}

// Counts the wrapped lines, applies the limits and fixes the editor's height. A single-line field
// has nothing to fit.
void StyledTextfield::fitHeight()
{
    if (!m_multi)
        return;
    const QFontMetrics fm(m_multi->font());
    const int lineH = fm.lineSpacing();
    // measure the wrapped text on a copy: the editor's own layout is lazy
    const double margin = m_multi->document()->documentMargin();
    // Before the first layout the viewport has no useful width yet, so 40 pixels or less falls
    // back to an estimate of at least 200. The resize that follows runs this method again with the
    // real width.
    const int viewportW
        = m_multi->viewport()->width() > 40 ? m_multi->viewport()->width() : std::max(200, width() - 40);
    QTextDocument measure;
    measure.setDefaultFont(m_multi->font());
    measure.setDocumentMargin(0);
    measure.setPlainText(m_multi->toPlainText());
    // The copy has no margin of its own, so the editor's margin comes off here on both sides with
    // 2 pixels to spare: a viewport of 300 with margin 4 gives 290.
    measure.setTextWidth(viewportW - 2 * margin - 2);
    // The 0.01 absorbs small excesses in the measured height: 51.1 at a line height of 17 is 3.006
    // lines and counts as 3, not 4. Empty text counts as one line.
    int lines = std::max(1, static_cast<int>(std::ceil(measure.size().height() / lineH - 0.01)));
    const int minLines = m_options.minLines.value_or(1);
    lines = std::max(lines, minLines);
    // The upper limit is applied last, so it wins if minLines is larger than maxLines.
    if (m_options.maxLines)
        lines = std::min(lines, *m_options.maxLines);
    // Three lines of 17 with margin 4 give 51 + 8 + 4 = 63.
    const int h = lines * lineH + 2 * static_cast<int>(margin) + 4;
    // Setting the height resizes the viewport, which calls this method again through eventFilter.
    // The comparison ends that loop once the height is right.
    if (m_multi->height() != h || m_multi->minimumHeight() != h) {
        m_multi->setFixedHeight(h);
        updateGeometry();
    }
}

bool StyledTextfield::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor()) {
        // Any focus lights the frame, a mouse click included, unlike the rings that depend on
        // showsFocusRing. The event itself still goes on to the editor.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            auto* frame = static_cast<FieldFrame*>(m_frame);
            frame->focused = event->type() == QEvent::FocusIn;
            frame->update();
        }
    }
    if (m_multi && watched == m_multi->viewport() && event->type() == QEvent::Resize)
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

// The constructor sets no theme colours. They are read on each show, when the field has its place
// in the widget tree, so a theme that changed while it was hidden is picked up.
void StyledTextfield::showEvent(QShowEvent* event)
{
    applyTheme();
    QWidget::showEvent(event);
}

void StyledTextfield::applyTheme()
{
    // the editors carry a style sheet (for the mask character), so their colours are set here
    const Theme& t = Theme::of(this);
    QWidget* e = editor();
    if (!e)
        return;
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, t.foreground);
    pal.setColor(QPalette::PlaceholderText, t.mutedForeground);
    pal.setColor(QPalette::Highlight, withAlpha(t.primary, 0.35));
    pal.setColor(QPalette::HighlightedText, t.foreground);
    e->setPalette(pal);
    // Both places marked %1 get the text colour. HexArgb is needed for the selection because the
    // default name() leaves out the alpha.
    const QString colors = QStringLiteral("color: %1; selection-background-color: %2; selection-color: %1;")
                               .arg(t.foreground.name(), withAlpha(t.primary, 0.35).name(QColor::HexArgb));
    // setStyleSheet replaces the whole sheet, so the rules from the constructor, the mask
    // character among them, must be repeated here or they would be lost on the first show.
    if (m_line)
        m_line->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; "
                                             "lineedit-password-character: %1; %2 }")
                                  .arg(kMask.unicode())
                                  .arg(colors));
    if (m_multi)
        m_multi->setStyleSheet(
            QStringLiteral("QPlainTextEdit { background: transparent; border: none; %1 }").arg(colors));
}

} // namespace talvo
