// Signals that end a run at random moments of it.
#include "support/output_runs.h"
#include "support/texts.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

class Signals : public OutputFiles {};

// Signals that end a process, at random moments of whole runs: every file
// is as it was or holds the new text, a separate output too (a signal does
// not remove it), and nothing is left behind.
TEST_F(Signals, LeavesOldOrNewWhateverSignalEndsTheRun)
{
	const std::string f = dir + "/f", in = dir + "/in", out = dir + "/out";
	const std::string old = wd93_lines(30000), new_text = rewritten(old);
	const std::string old_out = "old output\n";
	// SIGSEGV, SIGBUS and SIGFPE have rows in the fault table, sent at a
	// known moment: until the run's handlers are installed, the
	// sanitizers' build answers them with a report of its own.
	const int signals[] = {
		SIGHUP,	 SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,	    SIGUSR1,
		SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGRTMIN + 1, SIGRTMAX,
		SIGABRT, SIGILL,  SIGTRAP, SIGSYS,    SIGPIPE};
	std::mt19937 random(20261213);
	for (int i = 0; i < 60; ++i) {
		const int sig = signals[random() % std::size(signals)];
		const bool in_place = i % 2 == 0;
		SCOPED_TRACE("run " + std::to_string(i) + ", signal " +
			     std::to_string(sig));
		write_file(f, old);
		write_file(in, old);
		write_file(out, old_out);
		started_run run = start_cdrconf(with(
			in_place ? std::vector<std::string>{"-i", f, "-o", f}
				 : std::vector<std::string>{"-i", in, "-o",
							    out}));
		std::this_thread::sleep_for(
			std::chrono::microseconds(random() % 40000));
		kill(run.pid, sig);
		run_result r = wait_cdrconf(run);
		EXPECT_TRUE(r.status == 0 || r.status == 128 + sig)
			<< "status " << r.status;
		const std::string now = read_file(in_place ? f : out);
		if (r.status == 0) {
			EXPECT_TRUE(now == new_text);
		} else if (in_place) {
			EXPECT_TRUE(now == old || now == new_text);
		} else {
			EXPECT_TRUE(file_exists(out) &&
				    (now == old_out || now == new_text));
		}
		EXPECT_EQ(leftovers(dir), "");
	}
}

// The run has ended (a zombie, not yet waited for).
bool ended(const started_run &run)
{
	const std::string stat =
		read_file("/proc/" + std::to_string(run.pid) + "/stat");
	const size_t paren = stat.rfind(')');
	return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// Waits, up to five seconds, until the run has ended or is blocked in a
// write.
void wait_ended_or_writing(const started_run &run)
{
	const std::string now = "/proc/" + std::to_string(run.pid) + "/syscall";
	for (int i = 0; i < 5000 && !ended(run); ++i) {
		if (read_file(now).rfind(std::to_string(SYS_write) + " ", 0) ==
		    0)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// The text written to a FIFO that nobody reads waits for ever once it fills
// the pipe (64 KiB); the output is written in blocks of 64 KiB as well. A
// text that fits ends the run; one that does not waits in the pass or in
// the last write, and SIGTERM ends it within two seconds either way, also
// where the last write is what waits (from 64 KiB to 128 KiB).
TEST_F(Signals, EndsARunThatWaitsForAFIFONobodyReads)
{
	struct fifo_case {
		int kib;	     // the text, which passes unchanged
		bool through_stdout; // the FIFO is standard output, not -o
		int status;
	};
	const fifo_case cases[] = {
		{60, false, 0},
		{64, false, 0},
		{100, false, 128 + SIGTERM},
		{116, false, 128 + SIGTERM},
		{130, false, 128 + SIGTERM},
		{100, true, 128 + SIGTERM},
		{116, true, 128 + SIGTERM},
	};
	const std::string in = dir + "/in", fifo = dir + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// A reader that never reads: standard output can be opened on it.
	const int reader =
		open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	for (const fifo_case &c : cases) {
		SCOPED_TRACE(
			std::to_string(c.kib) + " KiB" +
			(c.through_stdout ? " through standard output" : ""));
		const std::string line = "a = 1;\n";
		std::string text;
		for (size_t size = static_cast<size_t>(c.kib) << 10;
		     text.size() + line.size() <= size;)
			text += line;
		text.resize(static_cast<size_t>(c.kib) << 10, ' ');
		write_file(in, text);
		run_options options;
		std::vector<std::string> args = {"-i", in, "-o", fifo};
		if (c.through_stdout) {
			options.stdout_path = fifo;
			args.resize(2);
		}
		started_run run = start_cdrconf(with(args), "", options);
		wait_ended_or_writing(run);
		kill(run.pid, SIGTERM);
		for (int i = 0; i < 2000 && !ended(run); ++i)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		if (!ended(run))
			kill(run.pid, SIGKILL);
		EXPECT_EQ(wait_cdrconf(run).status, c.status);
		// What the run left in the pipe.
		char drain[4096];
		while (read(reader, drain, sizeof drain) > 0)
			;
	}
	close(reader);
}

} // namespace
