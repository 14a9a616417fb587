/*
 * Keeps one observable slot per desktop platform for a microphone-permission outcome, so that a
 * screen can listen to the slot of the system it runs on.
 */
#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"

#include <QString>

#include <optional>

namespace talvo {

// Microphone-permission outcomes a screen can show. Nothing in Talvo creates them yet.
struct MacosPermissionResult {
    bool microphoneGranted = false;

    // Compares by value, so two results with the same flag are equal.
    bool operator==(const MacosPermissionResult&) const = default;
    QString toString() const
    {
        return QStringLiteral("MacosPermissionResult(microphoneGranted: %1)").arg(microphoneGranted ? "true" : "false");
    }
};

struct WindowsPermissionResult {
    bool microphoneGranted = false;

    bool operator==(const WindowsPermissionResult&) const = default;
    QString toString() const
    {
        return QStringLiteral("WindowsPermissionResult(microphoneGranted: %1)")
            .arg(microphoneGranted ? "true" : "false");
    }
};

class PermissionBloc : public ProvidedBloc<PermissionBloc> {
public:
    // Both slots start as nullopt, meaning no outcome yet; that differs from a present result
    // whose microphoneGranted is false.
    DataSubject<std::optional<MacosPermissionResult>> macosPermissionResult { std::nullopt };
    DataSubject<std::optional<WindowsPermissionResult>> windowsPermissionResult { std::nullopt };
};

} // namespace talvo
