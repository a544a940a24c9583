// The signals that end a run: caught, so that the run's new file goes, then
// ended by the same signal; held while the new text is made or committed.
#include "output/output.h"
#include "output/state.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The signals a fault in the process itself raises. A fault is not ignored
// by the kernel, so these are caught even where they were ignored when the
// run began; one sent from outside is then ignored by the handler.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS,  SIGFPE,
				 SIGILL,  SIGTRAP, SIGSYS};

// The fault signals that were ignored when the run began (nohup).
sigset_t ignored_at_start;

bool is_fault_signal(int sig)
{
	for (int f : fault_signals)
		if (f == sig)
			return true;
	return false;
}

// sig was raised by the kernel for a fault of this process (a bad address,
// an illegal instruction, a refused system call), not sent by kill, tkill
// or sigqueue (whose codes are 0 or negative).
bool is_fault(int sig, const siginfo_t *info)
{
	return is_fault_signal(sig) && info != nullptr && info->si_code > 0;
}

// Removes the new file's name, if it has one: all a broken process undoes,
// since it reads nothing but a few plain fields.
void remove_new_name()
{
	if (out_file.new_name[0] != '\0') {
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
		out_file.new_name[0] = '\0';
	}
}

// What a signal undoes: the new file's name. A signal leaves the named
// output as it was: the new text goes to a file of its own until the
// commit, and the ending signals wait while it is committed. Only where the
// old file's bytes were already being overwritten (which the hold keeps any
// signal from finding) is the rewrite undone as a failed one is, so that no
// torn text is left under the name given.
void undo_after_signal()
{
	if (out_file.written_over)
		undo_output();
	else
		remove_new_name();
	out_file.settled = 1;
}

// A signal that ends the run: remove the new file (after a fault, only its
// name: the rest of the state may be broken), then end by the same signal,
// so that whoever waits for the process sees it. The signal is raised again
// rather than left to the faulting instruction, which may not fault twice
// (a system call refused by a seccomp filter is skipped).
void end_by_signal(int sig, siginfo_t *info, void *)
{
	const bool fault = is_fault(sig, info);
	if (!fault && sigismember(&ignored_at_start, sig) == 1)
		return;
	if (fault)
		remove_new_name();
	else if (!out_file.settled)
		undo_after_signal();
	signal(sig, SIG_DFL);
	raise(sig); // delivered when the handler returns
}

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which is ignored instead.
// SIGPIPE is among them: the kernel raises it only for a write to a pipe or
// a socket, which the run makes only to a standard output that has nothing
// to undo or with a message after the undo, so it still ends the run at
// once; one sent by kill ends it as SIGTERM does.
sigset_t ending_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM,
			SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
			SIGPOLL, SIGPWR, SIGSTKFLT})
		sigaddset(&set, sig);
	for (int sig : fault_signals)
		sigaddset(&set, sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		sigaddset(&set, sig);
	return set;
}

// The C library keeps the two signals below its real-time range for its
// threads and lets no program catch or block them, though one sent by kill
// ends a process as SIGKILL does. The program has one thread: it holds them
// too, straight through the system call, so that they wait for the commit
// like the others. Releasing the hold lets go of them with the rest.
void hold_library_signals()
{
	uint64_t mask = 0; // the kernel's set: bit n-1 stands for signal n
	for (int sig = 32; sig < SIGRTMIN; ++sig)
		mask |= uint64_t{1} << (sig - 1);
	syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

} // namespace

sigset_t hold_ending_signals()
{
	const sigset_t ending = ending_signal_set();
	sigset_t before;
	sigprocmask(SIG_BLOCK, &ending, &before);
	hold_library_signals();
	return before;
}

void release_ending_signals(const sigset_t &before)
{
	sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Undoes a failed rewrite: removes a new file that has a name, and removes a
// named regular output that is not the input, where its directory (as it
// was when the file was opened) still holds it. Such a file has not been
// written, unless it was being written over: it is then emptied first, so that
// no partial text is left under any of its names. A device or a FIFO is never
// removed.
void undo_output()
{
	remove_new_name();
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
	sa.sa_sigaction = end_by_signal;
	sa.sa_mask = ending;
	sa.sa_flags = SA_RESTART | SA_SIGINFO;
	sigemptyset(&ignored_at_start);
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction old;
		if (sigismember(&ending, sig) != 1 ||
		    sigaction(sig, nullptr, &old) != 0)
			continue;
		// A signal ignored when the run began stays ignored (nohup).
		if (old.sa_handler == SIG_IGN) {
			if (!is_fault_signal(sig))
				continue;
			sigaddset(&ignored_at_start, sig);
		}
		sigaction(sig, &sa, nullptr);
	}
	signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails (EFBIG)
}
