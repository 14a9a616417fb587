#pragma once

#include <string>

namespace talvo::service {

// Turns spoken commands (German and English) into the characters they name: "neue Zeile"/"new line"
// → line break, "neuer Absatz"/"new paragraph" → blank line, "Punkt"/"period" → ".", "Komma"/"comma" → ",",
// "Fragezeichen"/"question mark" → "?", "Ausrufezeichen"/"exclamation mark" → "!",
// "Doppelpunkt"/"colon" → ":". Punctuation sticks to the word before it and is followed by one space;
// line breaks carry no spaces around them.
std::string postProcessTranscript(const std::string& text);

} // namespace talvo::service
