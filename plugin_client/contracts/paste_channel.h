#pragma once

// What the application's auto-paste and the paste plug-in say to each other. Plain C++: the plug-in
// (its Windows build too) and the application's side both include it.
namespace talvo::desktop_autopaste {

// Both methods take {kTextArgument: text}. kPasteIntoCursorMethod types the text and answers a bool;
// kPasteIntoCursorViaClipboardMethod pastes it through the clipboard and answers one of the outcome
// names below (a bare bool
// reads as pasted or failed).
inline constexpr const char* kChannelName = "desktop_autopaste";
inline constexpr const char* kPasteIntoCursorMethod = "pasteIntoCursor";
inline constexpr const char* kPasteIntoCursorViaClipboardMethod = "pasteIntoCursorViaClipboard";
inline constexpr const char* kTextArgument = "text";

inline constexpr const char* kPastedOutcome = "pasted";
inline constexpr const char* kPreviousClipboardNotRestoredOutcome = "previousClipboardNotRestored";
inline constexpr const char* kNotConfirmedOutcome = "notConfirmed";
inline constexpr const char* kFailedOutcome = "failed";

} // namespace talvo::desktop_autopaste
