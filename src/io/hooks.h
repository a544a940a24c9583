// The stream hooks: the only way the scanner and the editors reach the
// configuration text. This header is the whole contract between them and
// whoever installs the hooks; it includes nothing of the project. The
// pointers are defined here (inline), so that the scanner and the editors
// link without anything above them.
// A run installs them once, before the pass, and nothing changes them during
// it; tests, fuzz targets and the benchmark install their own for each text.
#pragma once

// The most values the scanner gives back in a row before it reads again: the
// first 21 characters of its longest keyword, wd93_enable_disconnect,
// followed by a character that does not continue it.
inline constexpr int unput_most = 20;
// The most values given back in a row that the hooks must hold: all that one
// match of the scanner may examine. Past it, they stop the run (abort).
inline constexpr int unput_capacity = 2048;

// The next input character, 1 to 255, or 0 at end of input. A 0 byte in the
// text reads as 0 too, as the end does, and after the end every call answers
// 0 again.
// Characters given back through my_unput come first, the one given back last
// first.
inline int (*my_input)();

// Gives back a value (0 to 255) that my_input answered; it becomes the next
// one my_input answers.
inline void (*my_unput)(int c);

// Writes the characters of a NUL-terminated string unchanged, adding nothing.
inline void (*my_output)(const char *s);
