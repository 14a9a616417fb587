#pragma once

#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/data_subject_builder.h"

namespace talvo {

// Redraws with every settings value the settings component publishes.
class AppSettingsBuilder : public DataSubjectBuilder<std::optional<AppSettings>> {
public:
    AppSettingsBuilder(AppSettingsBloc& bloc, Builder builder, QWidget* parent = nullptr)
        : DataSubjectBuilder(bloc.appSettings(), std::move(builder), parent)
    {
    }

    // Finds the settings component provided above `context`.
    static AppSettingsBuilder* create(QWidget* context, Builder builder, QWidget* parent = nullptr)
    {
        return new AppSettingsBuilder(AppSettingsBloc::of(context), std::move(builder), parent);
    }
};

} // namespace talvo
