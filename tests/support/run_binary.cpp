// Runs the built cdrconf as a separate process.
#include "support/run_binary.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char *cdrconf_path()
{
	return CDRCONF_BINARY;
}

std::vector<char *> cdrconf_argv(const std::vector<std::string> &args)
{
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(cdrconf_path()));
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	return argv;
}

started_run start_cdrconf(const std::vector<std::string> &args,
			  const std::string &stdin_text,
			  const run_options &options)
{
	started_run run{-1, make_temp_dir(), options};
	const std::string &dir = run.dir;
	const std::string in = options.stdin_path.empty() ? dir + "/stdin"
							  : options.stdin_path;
	const std::string out = options.stdout_path.empty()
					? dir + "/stdout"
					: options.stdout_path;
	const std::string err = dir + "/stderr";
	if (options.stdin_path.empty() && options.stdin_fd < 0)
		write_file(in, stdin_text);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (options.stdin_fd >= 0)
		posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
	else
		posix_spawn_file_actions_addopen(&actions, 0, in.c_str(),
						 O_RDONLY, 0);
	int out_flags = O_WRONLY | O_CREAT |
			(options.stdout_append ? O_APPEND : O_TRUNC);
	if (!options.stdout_path.empty() && !options.stdout_append)
		out_flags = O_WRONLY; // an existing file or device, as it is
	if (options.stdout_fd >= 0)
		posix_spawn_file_actions_adddup2(&actions, options.stdout_fd,
						 1);
	else
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
						 out_flags, 0644);
	posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	for (int fd = 0; fd < 3; ++fd)
		if (options.closed[fd])
			posix_spawn_file_actions_addclose(&actions, fd);
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	// The C library's spawn leaves the two signals it keeps for itself
	// (32 and 33) ignored in the new program, where a shell would leave
	// them at their default, as the tool meets them in use: they are set
	// back, by their bits, since sigaddset refuses them.
	sigset_t library_signals;
	sigemptyset(&library_signals);
	for (int sig = 32; sig < SIGRTMIN; ++sig)
		reinterpret_cast<unsigned long *>(&library_signals)[0] |=
			1UL << (sig - 1);
	posix_spawnattr_setsigdefault(&attr, &library_signals);
	posix_spawnattr_setflags(
		&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
					  (options.new_session ? POSIX_SPAWN_SETSID
							       : 0)));

	// The memory figure comes from GNU time, which starts cdrconf from a
	// process of its own size: a process spawned from this one would be
	// charged this process's memory as well.
	const std::string rss = dir + "/rss";
	std::vector<const char *> measure = {"/usr/bin/time", "-f", "%M", "-o",
					     rss.c_str()};
	std::vector<char *> argv = cdrconf_argv(args);
	if (options.measure_memory)
		for (auto a = measure.rbegin(); a != measure.rend(); ++a)
			argv.insert(argv.begin(), const_cast<char *>(*a));
	for (auto w = options.wrapper.rbegin(); w != options.wrapper.rend();
	     ++w)
		argv.insert(argv.begin(), const_cast<char *>(w->c_str()));
	// The options' variables first: getenv finds the first of a name.
	std::vector<char *> envp;
	for (const std::string &e : options.env)
		envp.push_back(const_cast<char *>(e.c_str()));
	for (char **e = environ; *e != nullptr; ++e)
		envp.push_back(*e);
	envp.push_back(nullptr);

	// A signal ignored here stays ignored in the new program.
	struct sigaction ignore = {}, before = {};
	ignore.sa_handler = SIG_IGN;
	if (options.ignored_signal != 0)
		sigaction(options.ignored_signal, &ignore, &before);
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(),
			 envp.data()) == 0)
		run.pid = pid;
	if (options.ignored_signal != 0)
		sigaction(options.ignored_signal, &before, nullptr);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return run;
}

run_result wait_cdrconf(const started_run &run)
{
	run_result r{-1, "", "", 0};
	if (run.pid > 0) {
		int status = 0;
		auto deadline = std::chrono::steady_clock::now() +
				std::chrono::seconds(60);
		while (waitpid(run.pid, &status, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > deadline) {
				kill(run.pid, SIGKILL);
				waitpid(run.pid, &status, 0);
				status = -1;
				break;
			}
			std::this_thread::sleep_for(
				std::chrono::milliseconds(2));
		}
		if (status != -1)
			r.status = WIFEXITED(status) ? WEXITSTATUS(status)
						     : 128 + WTERMSIG(status);
		if (run.options.measure_memory)
			r.max_rss_kib =
				std::atol(read_file(run.dir + "/rss").c_str());
	}
	if (run.options.stdout_path.empty() && run.options.stdout_fd < 0)
		r.out = read_file(run.dir + "/stdout");
	r.err = read_file(run.dir + "/stderr");
	remove_tree(run.dir);
	return r;
}

bool wait_in_call(const started_run &run, long call)
{
	const std::string now = "/proc/" + std::to_string(run.pid) + "/syscall";
	const std::string in_call = std::to_string(call) + " ";
	for (int i = 0; i < 5000; ++i) {
		if (read_file(now).rfind(in_call, 0) == 0)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
}

run_result run_cdrconf(const std::vector<std::string> &args,
		       const std::string &stdin_text,
		       const run_options &options)
{
	return wait_cdrconf(start_cdrconf(args, stdin_text, options));
}
