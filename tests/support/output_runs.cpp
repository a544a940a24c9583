// What the tests of the output file's life share.
#include "support/output_runs.h"

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Every run starts with these switches; with() appends a test's own after them.
const std::vector<std::string> settings = {"-c", "1", "-t", "3", "-f", "wd93"};
const std::string cannot_update = "Cannot update wd93 file\n";

std::vector<std::string> with(const std::vector<std::string> &more)
{
	std::vector<std::string> args = settings;
	args.insert(args.end(), more.begin(), more.end());
	return args;
}

std::string rewritten(const std::string &text)
{
	// Only standard output is kept; the exit status and stderr are dropped.
	return run_cdrconf(settings, text).out;
}

identity identity_of(const std::string &path)
{
	struct stat st = {};
	// A failed stat leaves st zeroed, so a missing file gives an all-zero identity instead of an
	// error.
	stat(path.c_str(), &st);
	return {st.st_ino, st.st_mtim, st.st_nlink, st.st_uid, st.st_gid};
}

std::string leftovers(const std::string &dir)
{
	// grep prints nothing when no name matches, so "" means nothing was left behind.
	return command_output("ls -A " + dir + " | grep cdrconf");
}

std::string attributes(const std::string &path)
{
	// Each tool runs from the file's directory on its base name; && stops the later tools once one
	// fails, so the output ends early.
	return command_output("cd $(dirname " + path +
			      ") && stat -c '%u %g %a' $(basename " + path +
			      ") && lsattr $(basename " + path +
			      ") && getfacl -n $(basename " + path +
			      ") && getfattr -d -m - $(basename " + path + ")");
}

std::vector<std::string> under_shim(const char *shim,
				    std::vector<std::string> switches)
{
	// The shim's two variables go first, ahead of the given switches.
	switches.insert(switches.begin(),
			{std::string("LD_PRELOAD=") + shim,
			 "ASAN_OPTIONS=verify_asan_link_order=0"});
	return switches;
}

std::vector<std::string> strace_injecting(const std::string &calls,
					  const std::string &inject)
{
	// -f follows the run's children and -o /dev/null throws the trace away, so only the injected
	// faults remain.
	return {"strace", "-f",		"-qq", "-o", "/dev/null",
		"-e",	  "trace=" + calls, "-e",  "inject=" + inject};
}

void wait_in_flock(const started_run &run)
{
	EXPECT_TRUE(wait_in_call(run, SYS_flock))
		<< "the run never waited for its lock";
}

void wait_stopped(const started_run &run)
{
	const std::string stat = "/proc/" + std::to_string(run.pid) + "/stat";
	// 5000 polls about a millisecond apart give roughly five seconds.
	for (int i = 0; i < 5000; ++i) {
		const std::string now = read_file(stat);
		// The state letter follows the last ')', since the command name in parentheses may itself
		// hold ')' or blanks.
		const size_t paren = now.rfind(')');
		if (paren != std::string::npos &&
		    now.compare(paren, 3, ") T") == 0)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ADD_FAILURE() << "the run never stopped";
}

run_result run_pausing(const std::string &dir,
		       const std::vector<std::string> &args,
		       const std::string &text,
		       const std::function<void()> &meanwhile)
{
	const std::string fifo = dir + "/fifo";
	mkfifo(fifo.c_str(), 0600);
	std::vector<std::string> all = {"-i", fifo};
	all.insert(all.end(), args.begin(), args.end());
	started_run run = start_cdrconf(with(all));
	// Opening a FIFO for writing blocks until the run opens it for reading.
	const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	EXPECT_EQ(write(fd, text.data(), text.size()),
		  static_cast<ssize_t>(text.size()));
	// Blocked in read once all of text is written means the pass has consumed it and is waiting
	// for more.
	EXPECT_TRUE(wait_in_call(run, SYS_read));
	meanwhile();
	// Closing the only write end gives the run end of input.
	close(fd);
	run_result r = wait_cdrconf(run);
	unlink(fifo.c_str());
	return r;
}

void OutputFiles::SetUp()
{
	dir = make_temp_dir();
	// mkdtemp creates the directory with mode 0700.
	chmod(dir.c_str(), 0755);	// other users reach their files
	struct rlimit no_core = {0, 0}; // SIGQUIT dumps no core here
	setrlimit(RLIMIT_CORE, &no_core);
}

void OutputFiles::TearDown()
{
	// Unmounted newest first, so a filesystem mounted inside another comes off before it.
	for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
		shell("umount " + *m);
	remove_tree(dir);
}

std::string OutputFiles::mount_ext4(const std::string &name)
{
	return mount_fs(name, "mkfs.ext4 -q -F");
}

std::string OutputFiles::mount_fs(const std::string &name,
				  const std::string &mkfs)
{
	const std::string at = dir + "/" + name;
	const std::string image = at + ".img";
	mkdir(at.c_str(), 0755);
	// On any failed step the answer is "" and nothing is recorded in mounts, though the directory
	// stays.
	if (!shell("truncate -s 64M " + image + " && " + mkfs + " " + image +
		   " && mount -o loop " + image + " " + at))
		return "";
	mounts.push_back(at);
	return at;
}
