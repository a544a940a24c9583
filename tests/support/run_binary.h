// Runs the built cdrconf as a separate process, with its standard streams on
// files, and collects its exit status and what it printed.
#pragma once

#include <string>
#include <vector>

struct run_options {
	std::string stdin_path;	 // standard input; empty: the text given
	std::string stdout_path; // standard output; empty: collected
	bool stdout_append = false;
	bool new_session = true;     // no controlling terminal
	bool measure_memory = false; // run under /usr/bin/time for max_rss_kib
};

struct run_result {
	int status; // exit status; 128 + signal when killed; -1 on a time-out
	std::string out;
	std::string err;
	long max_rss_kib; // with measure_memory: the run's peak memory
};

// The path of the built binary.
const char *cdrconf_path();

// Runs cdrconf with args behind its name. Standard error is opened for
// writing only, as after "2>file". The run is killed after 60 seconds.
run_result run_cdrconf(const std::vector<std::string> &args,
		       const std::string &stdin_text = "",
		       const run_options &options = {});

// A fresh directory under /tmp, removed with its contents by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
