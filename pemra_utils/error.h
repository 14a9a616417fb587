#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace talvo {

// Base of every failure Talvo raises on purpose. text() is what logs and toasts show.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The text form of any caught failure: our own errors give their text, others their what().
QString errorText(const std::exception_ptr& error);
QString errorText(const std::exception& error);

} // namespace talvo
