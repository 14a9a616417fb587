#pragma once

#include <QString>

namespace talvo {

// The editable text behind an input field; the screen keeps it in step with its field so the
// text outlives the field (moving between sign-in pages keeps what was typed).
class TextEditingController {
public:
    explicit TextEditingController(QString text = {})
        : m_text(std::move(text))
    {
    }
    const QString& text() const { return m_text; }
    void setText(QString text) { m_text = std::move(text); }

private:
    QString m_text;
};

} // namespace talvo
