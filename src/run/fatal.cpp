// fatal: the one way a run ends with a message on standard error.
#include "run/run.h"
#include "run/streams.h"

#include <cstdlib>

void fatal(const std::string &message)
{
	// Straight to the descriptor, in one piece: it may be open for writing
	// only, and a stream opened for update on it would lose the message.
	write_all(2, message.data(), message.size());
	std::exit(1);
}
