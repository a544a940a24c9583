// Runs the built cdrconf as a separate process, with its standard streams on
// files, and collects its exit status and what it printed.
#pragma once

#include "support/files.h"

#include <string>
#include <vector>

struct run_options {
	std::string stdin_path;	    // standard input; empty: the text given
	std::string stdout_path;    // standard output, opened for writing as it
				    // is (as 1<> does); empty: collected
	bool stdout_append = false; // stdout_path opened to append (>>)
	bool new_session = true;    // no controlling terminal
	bool measure_memory = false; // run under /usr/bin/time for max_rss_kib
	bool closed[3] = {};	     // these standard descriptors closed (<&-)
	// NAME=value, in place of an inherited variable of that name. An
	// LD_PRELOAD here names one library, which is loaded before the
	// inherited preloads.
	std::vector<std::string> env;
	int ignored_signal = 0; // ignored when the run starts (nohup)
	// A command that runs cdrconf (strace, prlimit, setpriv): its words go
	// before cdrconf's own, and it is found on PATH.
	std::vector<std::string> wrapper;
	// Descriptors of the caller's own, handed over as standard input and
	// output in place of the above: the run shares their open file
	// descriptions, as a subshell does after ( ... ) <f >>g. -1: none.
	int stdin_fd = -1;
	int stdout_fd = -1;
};

struct run_result {
	int status; // exit status; 128 + signal when killed; -1 on a time-out
	std::string out;
	std::string err;
	long max_rss_kib; // with measure_memory: the run's peak memory
};

// A run started and not yet waited for.
struct started_run {
	int pid; // -1 when it could not be started
	std::string dir;
	run_options options;
};

// The path of the binary under test: $CDRCONF_BINARY where it is set (an
// installed one), else the one this build made.
const char *cdrconf_path();

// The most a run may write into any one file, its captured output included:
// a run that never stops writing fails its test there, and fills no disk.
inline constexpr long long run_file_size_limit = 256LL << 20;
// For a child between fork and exec: runs cdrconf with args behind its name
// as run_cdrconf does, with the file-size limit and the environment of a run.
// Returns only when the exec failed.
void exec_cdrconf(const std::vector<std::string> &args);

// Runs cdrconf with args behind its name. Standard error is opened for
// writing only, as after "2>file". The run is killed after 60 seconds. A
// captured output that reaches run_file_size_limit is a failure of the
// test, and only its first KiB is kept.
run_result run_cdrconf(const std::vector<std::string> &args,
		       const std::string &stdin_text = "",
		       const run_options &options = {});
// The same in two steps, so that runs can overlap or be signalled.
started_run start_cdrconf(const std::vector<std::string> &args,
			  const std::string &stdin_text = "",
			  const run_options &options = {});
run_result wait_cdrconf(const started_run &run);
// Waits, up to five seconds, until the run is blocked in the system call
// numbered call (SYS_read, SYS_flock). Answers whether it was.
bool wait_in_call(const started_run &run, long call);

// The argument vector of cdrconf with args behind its name, ending in a null
// pointer; it points into args.
std::vector<char *> cdrconf_argv(const std::vector<std::string> &args);
