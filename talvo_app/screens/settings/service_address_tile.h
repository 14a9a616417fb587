#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace talvo {

class Alert;
class Button;
class ServiceAddressBloc;
class StyledTextfield;
class TextEditingModel;

// "Dienstadresse" on the advanced page: the service in force, a field to change it and, when the
// address is refused, why.
class ServiceAddressTile : public QWidget {
    Q_OBJECT
public:
    explicit ServiceAddressTile(ServiceAddressBloc& bloc, QWidget* parent = nullptr);

    // What "Übernehmen" and Enter do with the field's text.
    void submit();
    StyledTextfield* field() const { return m_field; }
    // The refusal shown under the field; null while there is none.
    Alert* problem() const { return m_problem; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProblem(const QString& text);

    ServiceAddressBloc& m_bloc;
    TextEditingModel* m_text;
    StyledTextfield* m_field;
    Button* m_apply;
    QPointer<Alert> m_problem;
    QLabel* m_source;
    bool m_busy = false;
};

} // namespace talvo
