#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_server/talvo_backend_models.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvo {

class TalvoBackendBloc;

struct UserSettings {
    bool useRecordingsForTraining = false;
    bool operator==(const UserSettings&) const = default;
    QString toString() const
    {
        return QStringLiteral("UserSettings(useRecordingsForTraining: %1)")
            .arg(useRecordingsForTraining ? QStringLiteral("true") : QStringLiteral("false"));
    }
};

// The signed-in user's profile and the training consent the service keeps for the account.
class UserBloc : public ProvidedBloc<UserBloc> {
public:
    // Starts a first reload without waiting; its failure goes to the error reporter.
    explicit UserBloc(TalvoBackendBloc& backend);
    ~UserBloc() override;

    DataSubject<std::optional<AuthUser>> user { std::nullopt };
    DataSubject<std::optional<UserSettings>> userSettings { std::nullopt };

    // Loads the profile, then the settings (never in parallel); fails on an unsuccessful or
    // empty answer, keeping what was published before.
    QCoro::Task<void> refreshData();

private:
    TalvoBackendBloc& m_backend;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
