// Runs the built cdrconf as a separate process.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char *cdrconf_path()
{
	const char *path = std::getenv("CDRCONF_BINARY");
	return path != nullptr && *path != '\0' ? path : CDRCONF_BUILT_BINARY;
}

namespace {

// Lowers the soft file-size limit of this process to run_file_size_limit.
void limit_file_size()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
		return;
	limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, run_file_size_limit);
	setrlimit(RLIMIT_FSIZE, &limit);
}

// The name of the variable in entry (NAME=value), with its '='.
std::string name_of(const std::string &entry)
{
	return entry.substr(0, entry.find('=') + 1);
}

// The libraries of an inherited LD_PRELOAD that a run gets, blank-separated:
// all but two, which would change what the tests look at. libeatmydata turns
// the run's flushes into nothing, where the tests make them fail and look at
// what the run does then. libfaketime opens its shared memory as the run
// starts, on the descriptor of a standard stream that a row has closed, and
// has every process of a build take one semaphore to read the clock: a run
// killed while it holds it (the tests kill runs) stops them all. The tool
// reads no clock.
std::string kept_preloads(const char *list)
{
	std::string libraries(list);
	std::replace(libraries.begin(), libraries.end(), ':', ' ');
	std::istringstream words(libraries);
	std::string kept;
	for (std::string lib; words >> lib;) {
		const std::string base = lib.substr(lib.rfind('/') + 1);
		if (base.rfind("libeatmydata", 0) != 0 &&
		    base.rfind("libfaketime", 0) != 0)
			kept += (kept.empty() ? "" : " ") + lib;
	}
	return kept;
}

// The path of a library as LD_PRELOAD can name it: one with a blank or a
// colon, which separate the libraries there, is linked from dir.
std::string preloadable(const std::string &path, const std::string &dir)
{
	if (path.find_first_of(" :") == std::string::npos)
		return path;
	const std::string link = dir + "/preload.so";
	return symlink(path.c_str(), link.c_str()) == 0 ? link : path;
}

// The environment of a run: the inherited one, less the preloads that
// kept_preloads leaves out, with the options' variables in place of those of
// the same name. One of each: the dynamic loader takes the last LD_PRELOAD,
// getenv the first of a name. The options' preload comes before the
// inherited ones, so that its calls come first and reach theirs
// through dlsym(RTLD_NEXT).
std::vector<std::string> run_environment(const run_options &options,
					 const std::string &dir)
{
	const std::string preload = "LD_PRELOAD=";
	std::vector<std::string> env;
	for (std::string e : options.env) {
		if (name_of(e) == preload)
			e = preload +
			    preloadable(e.substr(preload.size()), dir);
		env.push_back(e);
	}
	for (char **e = environ; *e != nullptr; ++e) {
		const std::string name = name_of(*e);
		std::string entry = *e;
		if (name == preload)
			entry = preload + kept_preloads(*e + preload.size());
		if (entry == preload)
			continue;
		auto given = std::find_if(env.begin(), env.end(),
					  [&](const std::string &o) {
						  return name_of(o) == name;
					  });
		if (given == env.end())
			env.push_back(entry);
		else if (name == preload)
			*given += ' ' + entry.substr(preload.size());
	}
	return env;
}

// Pointers to strings, ending in a null pointer, as execve takes them.
std::vector<char *> pointers_to(const std::vector<std::string> &strings)
{
	std::vector<char *> pointers;
	for (const std::string &s : strings)
		pointers.push_back(const_cast<char *>(s.c_str()));
	pointers.push_back(nullptr);
	return pointers;
}

// The captured output at path. One that reached the file-size limit fails
// the test, and only its first KiB is kept, so that a failure does not print
// it whole.
std::string read_capture(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || st.st_size < run_file_size_limit)
		return read_file(path);
	ADD_FAILURE() << path << ": the run wrote " << run_file_size_limit
		      << " bytes, the limit of a run";
	std::string head(1024, '\0');
	std::ifstream in(path, std::ios::binary);
	in.read(head.data(), static_cast<std::streamsize>(head.size()));
	return head;
}

} // namespace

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
	const std::vector<std::string> env = run_environment(options, dir);
	std::vector<char *> envp = pointers_to(env);

	// A signal ignored here stays ignored in the new program, and the
	// file-size limit stays too; both are put back once it runs.
	struct sigaction ignore = {}, before = {};
	ignore.sa_handler = SIG_IGN;
	if (options.ignored_signal != 0)
		sigaction(options.ignored_signal, &ignore, &before);
	struct rlimit size_before;
	const bool limited = getrlimit(RLIMIT_FSIZE, &size_before) == 0;
	limit_file_size();
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(),
			 envp.data()) == 0)
		run.pid = pid;
	if (limited)
		setrlimit(RLIMIT_FSIZE, &size_before);
	if (options.ignored_signal != 0)
		sigaction(options.ignored_signal, &before, nullptr);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	return run;
}

void exec_cdrconf(const std::vector<std::string> &args)
{
	limit_file_size();
	const std::vector<std::string> env = run_environment({}, "");
	std::vector<char *> envp = pointers_to(env);
	std::vector<char *> argv = cdrconf_argv(args);
	execve(argv[0], argv.data(), envp.data());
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
		r.out = read_capture(run.dir + "/stdout");
	r.err = read_capture(run.dir + "/stderr");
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
