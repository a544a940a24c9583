// fatal: the one way a run ends in failure.
#include "io/streams.h"
#include "output/output.h"
#include "run/run.h"

#include <cstdlib>

void fatal_to(int fd, const std::string &message)
{
	abandon_output();
	// Straight to the descriptor, in one piece: it may be open for writing
	// only, and a stream opened for update on it would lose the message.
	write_all(fd, message.data(), message.size());
	std::exit(1);
}

void fatal(const std::string &message)
{
	fatal_to(2, message);
}
