#pragma once

#include <QString>

#include <optional>

namespace talvo {

// An input device as the capture facility lists it. `id` is the system's identifier (the one the
// settings keep as inputDeviceId), `label` its description.
struct AudioInputDevice {
    QString id;
    QString label;

    AudioInputDevice copyWith(std::optional<QString> newId = {}, std::optional<QString> newLabel = {}) const
    {
        return { newId.value_or(id), newLabel.value_or(label) };
    }
    bool operator==(const AudioInputDevice&) const = default;
    QString toString() const { return QStringLiteral("AudioInputDevice(id: %1, label: %2)").arg(id, label); }
};

} // namespace talvo
