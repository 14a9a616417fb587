#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

// The text being edited, shared between a field and whoever owns the text.
class TextEditingModel : public QObject {
    Q_OBJECT
public:
    explicit TextEditingModel(const QString& text = {}, QObject* parent = nullptr);
    const QString& text() const { return m_text; }
    void setText(const QString& text);

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QString m_text;
};

enum class KeyboardKind { text, multiline, emailAddress, number, visiblePassword, url };

struct StyledTextfieldOptions {
    QString label;
    QString hint;
    std::optional<int> minLines;
    std::optional<int> maxLines = 1; // absent: the field grows with its text
    bool obscureText = false;
    std::function<void(const QString&)> onChanged;
    std::function<void(const QString&)> onSubmitted;
    QStringList autofillHints;
    KeyboardKind keyboard = KeyboardKind::text;
    QWidget* prefix = nullptr;
    QWidget* suffix = nullptr;
};

// The kit's text field: label above, hint inside, optional prefix and suffix; hidden characters
// are drawn as "•"; with no line limit it grows with its text.
class StyledTextfield : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingMargin = 2;

    StyledTextfield(TextEditingModel* model, StyledTextfieldOptions options, QWidget* parent = nullptr);

    TextEditingModel* model() const { return m_model; }
    // The editor: a QLineEdit for one line, a QPlainTextEdit otherwise.
    QWidget* editor() const;
    QLineEdit* lineEdit() const { return m_line; }
    QPlainTextEdit* textEdit() const { return m_multi; }
    bool isObscured() const { return m_options.obscureText; }
    void setObscureText(bool obscure);
    // What the field shows for its text (the mask when hidden).
    QString displayText() const;

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();
    void applyTheme();
    TextEditingModel* m_model;
    StyledTextfieldOptions m_options;
    QWidget* m_frame = nullptr;
    QPointer<QLineEdit> m_line;
    QPointer<QPlainTextEdit> m_multi;
    bool m_focused = false;
    bool m_syncing = false;
};

} // namespace talvo
