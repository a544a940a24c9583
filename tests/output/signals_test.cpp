// Signals that end a run at random moments of it.
#include "support/output_runs.h"
#include "support/texts.h"

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

class Signals : public OutputFiles {};

// Signals that end a process, at random moments of whole runs: every file
// is as it was, holds the new text or (a separate output of a run that was
// undone) is gone, and nothing is left behind.
TEST_F(Signals, LeavesOldOrNewWhateverSignalEndsTheRun)
{
	const std::string f = dir + "/f", in = dir + "/in", out = dir + "/out";
	const std::string old = wd93_lines(30000), new_text = rewritten(old);
	const std::string old_out = "old output\n";
	const int signals[] = {SIGHUP,	SIGINT,	   SIGQUIT,	SIGTERM,
			       SIGALRM, SIGUSR1,   SIGUSR2,	SIGXCPU,
			       SIGPROF, SIGVTALRM, SIGRTMIN + 1};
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
			EXPECT_TRUE(!file_exists(out) || now == old_out ||
				    now == new_text);
		}
		EXPECT_EQ(leftovers(dir), "");
	}
}

} // namespace
