// The locks that let runs on one file take turns, and the files opened again
// when another run replaced one while this one waited.
#include "support/output_runs.h"
#include "support/texts.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class Locks : public OutputFiles {};

// A run that waits for the lock of a file that meanwhile is replaced or
// removed works on what the path names once the lock is granted.
TEST_F(Locks, TakesTheLockAgainWhenTheFileWasReplacedMeanwhile)
{
	const std::string f = dir + "/f", other = dir + "/other";
	const std::string old = wd93_lines(10), other_text = wd93_lines(20);
	enum meanwhile { REPLACED, REMOVED, REPLACED_UNDER_STDIN };
	for (const meanwhile m : {REPLACED, REMOVED, REPLACED_UNDER_STDIN}) {
		SCOPED_TRACE(m);
		write_file(f, old);
		write_file(other, other_text);
		const int held = open(f.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_EQ(flock(held, LOCK_EX), 0);
		run_options from_f;
		if (m == REPLACED_UNDER_STDIN)
			from_f.stdin_path = f;
		started_run run = start_cdrconf(
			with(m == REPLACED_UNDER_STDIN
				     ? std::vector<std::string>{"-o", f}
				     : std::vector<std::string>{"-i", f, "-o",
								f}),
			"", from_f);
		wait_in_flock(run);
		if (m == REMOVED)
			unlink(f.c_str());
		else
			rename(other.c_str(), f.c_str());
		close(held);
		run_result r = wait_cdrconf(run);
		switch (m) {
		case REPLACED: // the run edits what replaced the file
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(read_file(f) == rewritten(other_text));
			break;
		case REMOVED:
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err,
				  "Cannot open \"" + f + "\" for input\n");
			EXPECT_FALSE(file_exists(f));
			break;
		case REPLACED_UNDER_STDIN: // its input is gone: it fails
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, cannot_update);
			EXPECT_TRUE(read_file(f) == other_text);
			break;
		}
	}
}

// A run that must open its files again after a wait lets go of every lock
// first, or it could wait forever for one that waits for it: here a run
// holds its standard output y while the file x it reads is replaced, and a
// second run locks the new x, then waits for y.
TEST_F(Locks, LetsGoOfItsLocksBeforeItOpensTheFilesAgain)
{
	// Three files, named by the order of their inode numbers, which is
	// the order every run locks in.
	std::vector<std::string> made = {dir + "/a", dir + "/b", dir + "/c"};
	for (const std::string &m : made)
		write_file(m, wd93_lines(5));
	std::sort(made.begin(), made.end(),
		  [](const std::string &p, const std::string &q) {
			  return identity_of(p).ino < identity_of(q).ino;
		  });
	const std::string x_new = made[0], y = made[1], x = dir + "/x";
	ASSERT_EQ(rename(made[2].c_str(), x.c_str()), 0);
	const int held = open(x.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	run_options to_y;
	to_y.stdout_path = y;
	started_run reads_x = start_cdrconf(with({"-i", x}), "", to_y);
	wait_in_flock(reads_x); // holds y, waits for x
	ASSERT_EQ(rename(x_new.c_str(), x.c_str()), 0);
	started_run writes_x = start_cdrconf(with({"-i", y, "-o", x}));
	wait_in_flock(writes_x); // holds the new x, waits for y
	close(held);
	EXPECT_EQ(wait_cdrconf(reads_x).status, 0);
	EXPECT_EQ(wait_cdrconf(writes_x).status, 0);
}

// Runs with different edits on one file at once all land, each on what the
// one before left; runs whose files cross end.
TEST_F(Locks, LetsRunsOnOneFileTakeTurns)
{
	const std::string f = dir + "/f";
	write_file(f, "wd93_syncenable[] = {0xff, 0xff};\n");
	const int held = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	std::vector<started_run> runs;
	for (const char *target : {"1", "2", "5"}) {
		runs.push_back(start_cdrconf({"-c", "1", "-t", target, "-f",
					      "wd93", "-i", f, "-o", f}));
		wait_in_flock(runs.back());
	}
	close(held);
	for (const started_run &run : runs)
		EXPECT_EQ(wait_cdrconf(run).status, 0);
	EXPECT_EQ(read_file(f), "wd93_syncenable[] = {0xff, 0xd9};\n");

	// A run that reads a file waits while another writes over it.
	const std::string out = dir + "/out";
	write_file(out, "old output\n");
	const int writing = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(writing, LOCK_EX), 0);
	started_run reader = start_cdrconf(with({"-i", f, "-o", out}));
	wait_in_flock(reader);
	close(writing);
	EXPECT_EQ(wait_cdrconf(reader).status, 0);

	const std::string x = dir + "/x", y = dir + "/y";
	write_file(x, wd93_lines(2000));
	write_file(y, wd93_lines(2000));
	runs.clear();
	for (int i = 0; i < 10; ++i) {
		runs.push_back(start_cdrconf(with({"-i", x, "-o", y})));
		runs.push_back(start_cdrconf(with({"-i", y, "-o", x})));
	}
	for (const started_run &run : runs)
		EXPECT_EQ(wait_cdrconf(run).status, 0) << "a run did not end";
	EXPECT_TRUE(read_file(x) == rewritten(wd93_lines(2000)));
	EXPECT_TRUE(read_file(y) == rewritten(wd93_lines(2000)));
}

} // namespace
