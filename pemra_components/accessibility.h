#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <optional>

namespace talvo {

// What assistive technology (AT-SPI, UI Automation) learns about the library's controls: the painted
// controls get a role, a name (their label, tooltip or the texts inside them) and their state.
namespace Accessibility {

// Installs the interface factory for the library's controls; safe to call often.
void install();

// Overrides for one widget, for screens that give a control a particular meaning.
void setRole(QWidget* widget, QAccessible::Role role);
// A list item that can be selected; absent: not selectable.
void setSelected(QWidget* widget, std::optional<bool> selected);
// A control that can be on or off (switch, toggle button); absent: not checkable.
void setChecked(QWidget* widget, std::optional<bool> checked);

// The texts of the labels inside `widget` in reading order, leaving out nested controls.
QString textOf(const QWidget* widget);

// Tells assistive technology that `widget` is an alert that just appeared.
void announceAlert(QWidget* widget);

} // namespace Accessibility

} // namespace talvo
