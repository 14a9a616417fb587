#pragma once

#include <memory>

namespace talvo {

class AppSettingsBloc;
class DictationBloc;
class TalvoBackendBloc;
struct RunStorage;

// The dictation component on the real recorder, service, database, paste channel and toasts.
std::unique_ptr<DictationBloc> makeDictationBloc(
    RunStorage& storage, AppSettingsBloc& settings, TalvoBackendBloc& backend);

} // namespace talvo
