#include "talvo_app/screens/settings/service_address_tile.h"

#include "pemra_components/accessibility.h"
#include "pemra_utils/async.h"
#include "pemra_components/components_localizations.h"
#include "pemra_components/controls.h"
#include "talvo_app/service_address.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace talvo {

namespace {

QString sourceText(const ServiceAddressBloc& bloc)
{
    switch (bloc.current().source) {
    case ServiceAddressSource::commandLine:
        return QStringLiteral("Für diesen Start mit --service-url festgelegt.");
    case ServiceAddressSource::environment:
        return QStringLiteral("Für diesen Start mit TALVO_SERVICE_URL festgelegt.");
    case ServiceAddressSource::settings:
        return QStringLiteral("Leer lassen für den Standarddienst.");
    case ServiceAddressSource::buildDefault:
        break;
    }
    return QStringLiteral("Der Standarddienst dieser Version. Für einen Team-Server dessen https-Adresse eintragen.");
}

} // namespace

ServiceAddressTile::ServiceAddressTile(ServiceAddressBloc& bloc, QWidget* parent)
    : QWidget(parent)
    , m_bloc(bloc)
{
    setObjectName(QStringLiteral("ServiceAddressTile"));
    const bool fixed = bloc.fixedForThisRun();
    m_text = new TextEditingModel(bloc.current().service.toString(), this);
    StyledTextfieldOptions options;
    options.label = QStringLiteral("Dienstadresse");
    options.hint = QStringLiteral("https://talvo.example.com");
    options.keyboard = KeyboardKind::url;
    options.onSubmitted = [this](const QString&) { submit(); };
    m_field = new StyledTextfield(m_text, options);
    m_field->setObjectName(QStringLiteral("serviceAddressField"));
    m_field->editor()->setAccessibleName(QStringLiteral("Dienstadresse"));
    m_field->setEnabled(!fixed);

    m_source = new QLabel(sourceText(bloc));
    m_source->setWordWrap(true);
    m_source->setObjectName(QStringLiteral("serviceAddressSource"));

    m_apply = new Button(
        QStringLiteral("Übernehmen"), ButtonType::primary, fixed ? std::function<void()>() : [this] { submit(); });
    m_apply->setObjectName(QStringLiteral("serviceAddressApply"));
    m_apply->setAccessibleName(QStringLiteral("Dienstadresse übernehmen"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(m_field);
    layout->addWidget(m_source);
    layout->addWidget(m_apply, 0, Qt::AlignLeft);
}

void ServiceAddressTile::showEvent(QShowEvent* event)
{
    // The theme is known once the tile is inside the frame.
    QPalette palette = m_source->palette();
    palette.setColor(QPalette::WindowText, Theme::of(this).mutedForeground);
    m_source->setPalette(palette);
    QWidget::showEvent(event);
}

void ServiceAddressTile::showProblem(const QString& text)
{
    delete m_problem;
    if (text.isEmpty())
        return;
    m_problem = new Alert(QStringLiteral("Adresse abgelehnt"), text, AlertStyle::destructive);
    m_problem->setObjectName(QStringLiteral("serviceAddressProblem"));
    m_problem->setAccessibleName(QStringLiteral("Adresse abgelehnt: ") + text);
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, m_problem);
    Accessibility::announceAlert(m_problem);
}

void ServiceAddressTile::submit()
{
    if (m_busy || m_bloc.fixedForThisRun())
        return;
    m_busy = true;
    const auto* texts = ComponentsLocalizations::of(this);
    const bool english = texts && texts->localeName() == QStringLiteral("en");
    QPointer<ServiceAddressTile> self(this);
    auto changing = [](QPointer<ServiceAddressTile> self, ServiceAddressBloc& bloc, QString text,
                        bool english) -> QCoro::Task<void> {
        auto pending = bloc.change(self, text, english);
        const auto outcome = co_await std::move(pending);
        // A change that was applied replaces this page with the rest of the screens.
        if (!self)
            co_return;
        self->m_busy = false;
        self->showProblem(outcome.problem);
    };
    startDetached(changing(self, m_bloc, m_text->text(), english), QStringLiteral("Changing the service address"));
}

} // namespace talvo
