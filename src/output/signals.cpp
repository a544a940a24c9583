// The signals that end a run: caught, so that the run is undone as a failed
// rewrite is, then ended by the same signal.
#include "output/output.h"
#include "output/state.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal that ends the run: undo what the pass has done, then end by the
// same signal, so that whoever waits for the process sees it.
void end_by_signal(int sig)
{
	if (!out_file.settled)
		undo_output();
	signal(sig, SIG_DFL);
	raise(sig); // delivered when the handler returns
}

} // namespace

// SIGPIPE keeps its default: a reader that has gone away ends the run at
// once.
sigset_t ending_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig :
	     {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
	      SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT})
		sigaddset(&set, sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		sigaddset(&set, sig);
	return set;
}

// Removes a new file that has a name, and removes a named regular output
// that is not the input, where its directory (as it was when the file was
// opened) still holds it. Such a file has not been written, unless it was
// being written over: it is then emptied first, so that no partial text is
// left under any of its names. A device or a FIFO is never removed.
void undo_output()
{
	if (out_file.new_name[0] != '\0') {
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
		out_file.new_name[0] = '\0';
	}
	if (out_file.started && out_file.named && out_file.regular &&
	    !out_file.in_place && !out_file.committed) {
		if (out_file.written_over)
			(void)!ftruncate(out_file.fd, 0);
		if (still_there())
			unlinkat(out_file.dir_fd, out_file.base.c_str(), 0);
	}
	out_file.settled = 1;
}

void catch_ending_signals()
{
	const sigset_t ending = ending_signal_set();
	struct sigaction sa = {};
	sa.sa_handler = end_by_signal;
	sa.sa_mask = ending;
	sa.sa_flags = SA_RESTART;
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction old;
		// A signal ignored when the run began stays ignored (nohup).
		if (sigismember(&ending, sig) == 1 &&
		    sigaction(sig, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaction(sig, &sa, nullptr);
	}
	signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails (EFBIG)
}
