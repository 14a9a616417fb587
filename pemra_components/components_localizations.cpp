/*
 * Chooses the German or English table from a locale's language and finds it again from a widget
 * below an App. The delegate inside the App owns the loaded table. Lookups only hand out pointers
 * or references to it, so they must not be kept beyond the App.
 */
#include "pemra_components/components_localizations.h"

#include "pemra_components/app.h"
#include "pemra_utils/error.h"

namespace talvo {

namespace {
QString languageCode(const QLocale& locale)
{
    // "en_US" gives "en"; a name without an underscore, such as "C", comes back whole.
    return locale.name().section(QLatin1Char('_'), 0, 0);
}
} // namespace

const ComponentsLocalizations* ComponentsLocalizations::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<const App*>(w))
            return app->componentTexts();
    }
    return nullptr;
}

bool ComponentsLocalizationsDelegate::isSupported(const QLocale& locale) const
{
    const QString code = languageCode(locale);
    return code == QLatin1String("de") || code == QLatin1String("en");
}

void ComponentsLocalizationsDelegate::load(const QLocale& locale)
{
    // If loadTexts() throws, the current table stays in place; otherwise it is freed and pointers
    // taken from it become invalid.
    m_texts = loadTexts(locale);
}

std::unique_ptr<ComponentsLocalizations> ComponentsLocalizationsDelegate::loadTexts(const QLocale& locale)
{
    const QString code = languageCode(locale);
    if (code == QLatin1String("de"))
        return std::make_unique<ComponentsLocalizationsDe>();
    if (code == QLatin1String("en"))
        return std::make_unique<ComponentsLocalizationsEn>();
    throw Error(
        QStringLiteral("ComponentsLocalizations.delegate failed to load unsupported locale \"%1\". This is likely "
                       "an issue with the localizations generation tool.")
            .arg(locale.name()));
}

const ComponentsLocalizations& cl(const QWidget* context)
{
    if (auto* texts = ComponentsLocalizations::of(context))
        return *texts;
    throw Error(QStringLiteral("No ComponentsLocalizations found above this widget"));
}

} // namespace talvo
