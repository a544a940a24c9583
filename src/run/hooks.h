// The stream hooks: the only way the scanner and the editors reach the
// configuration text. This header is the whole contract between them and
// the run; it includes nothing of the project. The pointers are defined here
// (inline), so that the scanner and the editors link without run control.
// main installs them once, before the pass, and nothing changes them after.
#pragma once

// The next input character, 1 to 255, or 0 at end of input. A 0 byte in the
// text reads as 0 too, as the end does, and after the end every call answers
// 0 again.
// Characters given back through my_unput come first, the one given back last
// first.
inline int (*my_input)();

// Gives back a value (0 to 255) that my_input answered; it becomes the next
// one my_input answers. The hooks hold at least 2048 values given back in a
// row; the scanner never gives back more than 20 before it reads again.
inline void (*my_unput)(int c);

// Writes the characters of a NUL-terminated string unchanged, adding nothing.
inline void (*my_output)(const char *s);
