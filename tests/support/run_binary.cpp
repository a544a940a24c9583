// Runs the built cdrconf as a separate process.
#include "support/run_binary.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char *cdrconf_path()
{
	return CDRCONF_BINARY;
}

std::string make_temp_dir()
{
	char tmpl[] = "/tmp/cdrconf-test.XXXXXX";
	const char *dir = mkdtemp(tmpl);
	return dir ? dir : "";
}

void remove_tree(const std::string &dir)
{
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

run_result run_cdrconf(const std::vector<std::string> &args,
		       const std::string &stdin_text,
		       const run_options &options)
{
	const std::string dir = make_temp_dir();
	const std::string in = options.stdin_path.empty() ? dir + "/stdin"
							  : options.stdin_path;
	const std::string out = options.stdout_path.empty()
					? dir + "/stdout"
					: options.stdout_path;
	const std::string err = dir + "/stderr";
	if (options.stdin_path.empty())
		write_file(in, stdin_text);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
	int out_flags = O_WRONLY | O_CREAT |
			(options.stdout_append ? O_APPEND : O_TRUNC);
	if (!options.stdout_path.empty() && !options.stdout_append)
		out_flags = O_WRONLY; // an existing file or device, as it is
	posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), out_flags,
					 0644);
	posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	if (options.new_session)
		posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

	// The memory figure comes from GNU time, which starts cdrconf from a
	// process of its own size: a process spawned from this one would be
	// charged this process's memory as well.
	const std::string rss = dir + "/rss";
	std::vector<const char *> measure = {"/usr/bin/time", "-f", "%M", "-o",
					     rss.c_str()};
	std::vector<char *> argv;
	if (options.measure_memory)
		for (const char *a : measure)
			argv.push_back(const_cast<char *>(a));
	argv.push_back(const_cast<char *>(cdrconf_path()));
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	run_result r{-1, "", "", 0};
	pid_t pid;
	if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) ==
	    0) {
		int status = 0;
		auto deadline = std::chrono::steady_clock::now() +
				std::chrono::seconds(60);
		while (waitpid(pid, &status, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > deadline) {
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
				status = -1;
				break;
			}
			std::this_thread::sleep_for(
				std::chrono::milliseconds(2));
		}
		if (status != -1)
			r.status = WIFEXITED(status) ? WEXITSTATUS(status)
						     : 128 + WTERMSIG(status);
		if (options.measure_memory)
			r.max_rss_kib = std::atol(read_file(rss).c_str());
	}
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	if (options.stdout_path.empty())
		r.out = read_file(out);
	r.err = read_file(err);
	remove_tree(dir);
	return r;
}
