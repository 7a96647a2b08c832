// Texts from outside (a worker's line, a logger's word, a port or file name) as a terminal,
// the JSON lines and the journal show them: UTF-8 read strictly, and every character that
// a terminal would not show as itself escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the UTF-8 sequence that starts at s[i], 0 when it is not a valid one.
size_t utf8Length(const std::string& s, size_t i);
// The character of the valid sequence of n bytes at s[i].
uint32_t codePoint(const std::string& s, size_t i, size_t n);
// Whether the valid sequence of n bytes at s[i] is a character that a terminal does not
// show as itself: a C1 control (U+0080 to U+009F), a bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) or a line or paragraph separator
// (U+2028, U+2029).
bool isHiddenCharacter(const std::string& s, size_t i, size_t n);
// Valid UTF-8 without control characters (C0, DEL, C1) and without the hidden characters
// above: a text that a terminal shows as it is.
bool isShownSafely(const std::string& s);

// sText as a terminal may show it, the one form of every text from outside (a worker's
// line, a logger's word, a port or file name) on the terminal, in the JSON lines and in the
// journal's fields: every control character (C0 and DEL as \xNN, C1 as \uNNNN), every
// bidirectional control and line or paragraph separator (\u202e, \u2028) and every byte
// that is no valid UTF-8 (\xNN) escaped, and the backslash itself doubled (\\), so that no
// text moves the cursor, clears the screen, sets the clipboard or turns the line's
// direction, and the text "\xff" and the byte 0xff stay two texts.
std::string terminalText(const std::string& sText);

// The text that terminalText showed as sShown; false when sShown is no such form.
bool fromTerminalText(const std::string& sShown, std::string& sText);
