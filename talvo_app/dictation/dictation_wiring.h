#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace talvo {

class AppSettingsBloc;
class DictationBloc;
class TalvoBackendBloc;
struct RunStorage;

// The dictation component on the real recorder, service, database, paste channel and toasts.
std::unique_ptr<DictationBloc> makeDictationBloc(
    RunStorage& storage, AppSettingsBloc& settings, TalvoBackendBloc& backend);

// The toast, in the interface language, that the chosen microphone (its label when known) is missing
// and the default one records until it is back.
void announceInputDeviceFallback(std::optional<QString> label);

} // namespace talvo
