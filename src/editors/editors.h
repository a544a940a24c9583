// The driver file editors: one pass per file kind that copies every token to
// the output and rewrites the initialisers that decide how the recorder is
// driven. A pass answers 1 when it has reached the end of input and 0 as soon
// as a list does not have the shape it expects; after a 0 nothing more is
// read or written, and only the run reports it.
#pragma once

#include <cstdint>

// Kind of the token read last. A routine that calls another has already read
// the callee's first token (kind here, text in yytext, not yet written).
extern int cur_token;

// The wd93 pass: wd93mintimeout becomes 40; in wd93_syncenable the bit of the
// target id is cleared in the element of the recorder's bus; in
// wd93_enable_disconnect that element becomes 0.
int edit_wd93(int32_t bus, int32_t target);

// The new option value of the recorder's element in adp_device_options.
inline constexpr int32_t adp_recorder_option = 34;

// The adp78 pass: in adp_device_options, 16 option values per bus, bus after
// bus, the element of the bus and target id becomes value.
int edit_adp78(int32_t bus, int32_t target, int32_t value);

// Puts cur_token back to its start.
void editors_reset();
