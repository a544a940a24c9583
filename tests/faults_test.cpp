// Faults made for real against the promise: after any run, every file is as
// it was or holds the complete new text, except a named output file (not the
// input too) of a failed rewrite, which is removed (left as it was where it
// cannot be removed); a signal that ends the run leaves it as it was; and no
// run that lost text exits 0. Standard output that
// is no file of the row's shows what it was given, also after a failure. Full
// disks are filesystems of their own (tmpfs, and ext2 on a loop device, which
// has no fallocate), so those rows need root; signals come from outside, or
// from a preload shim at the one moment timing cannot hit.
#include "support/run_binary.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// What a file holds after the run.
enum after {
	OLD,	 // exactly what it held before
	NEW,	 // exactly the complete new text
	GONE,	 // nothing: removed, or empty where it cannot be removed
	REMOVED, // no directory entry left at its path
};

// The fault a row makes.
enum fault {
	NO_FAULT,
	FULL_DISK,	 // the files are on a small filesystem, nearly full
	SIGNAL_AT_CALL,	 // the shim raises signal at the first call of
			 // signal_call (a write: into signal_file)
	FAULT_AT_CALL,	 // the shim faults there instead, for real: an
			 // illegal instruction (SIGILL from the kernel)
	SIGNAL_MID_PASS, // the input is a FIFO; signal once the output began
	OUTPUT_LINK,	 // LINK is a symbolic link to the output file
	UNREMOVABLE,	 // the output's directory is immutable
	TMPDIR_MISSING,	 // $TMPDIR names no directory
	TMPDIR_FULL,	 // $TMPDIR is a full filesystem
	TMPDIR_EMPTY,	 // $TMPDIR is set, to ""
	SIDE_BY_SIDE,	 // three runs on the same files at once
};

struct fault_case {
	std::string name;
	fault what = NO_FAULT;
	std::string fs = "";	       // "", "tmpfs" or "ext2": where files are
	std::string text;	       // the file CONF
	std::vector<std::string> args; // CONF, OUT, LINK, FIFO, DIR: their
				       // paths; other words as they are
	int status = 0;
	std::string err = "";
	after conf = OLD;
	after out = OLD; // the file OUT, made when args name it (or LINK)
	int signal = 0;
	std::string signal_call = "write"; // write, fsync, renameat or
					   // openat (after it made a file)
	std::string signal_file = "";	   // "conf", "out"; "": any file
	bool stdin_conf = false;	   // standard input from CONF
	bool stdout_conf = false;	   // standard output over CONF (1<>)
	std::array<bool, 3> closed = {};   // standard descriptors closed
	std::string stdin_from = "";	   // standard input from this path
	std::string stdout_to = "";	   // standard output to this device,
					   // or to OUT
	std::string stdout_text = "";	   // standard output, when collected
	bool stdout_append = false;	   // with stdout_conf: appended to (>>)
	bool signal_ignored = false;	   // signal ignored at start (nohup)
	bool no_tmpfile = false;  // unnamed files refused (by the shim), so
				  // that the new file is a named one
	bool conf_linked = false; // CONF has a second name, CONF2
};

std::ostream &operator<<(std::ostream &os, const fault_case &c)
{
	return os << c.name;
}

const std::string bad_late = wd93_lines(5000) + "wd93mintimeout = 0x14;\n";
const std::string zero_inside =
	"int x = 1; /* note \0 */ int wd93_enable_disconnect[] = { 1, 1 };\n"s;
const std::string cannot_update_wd93 = "Cannot update wd93 file\n";
const std::string cannot_update_adp78 = "Cannot update adp78 file\n";
// A 0 byte as the last byte of the first 64 KiB read, with text behind it.
const std::string zero_ending_a_block = std::string(65535, ' ') + '\0' + good;
const std::string too_long_message = "Input string too long, limit 2048\n";

class Faults : public ::testing::TestWithParam<fault_case> {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		struct rlimit no_core = {0, 0}; // SIGQUIT dumps no core here
		setrlimit(RLIMIT_CORE, &no_core);
	}
	void TearDown() override
	{
		for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
			shell("chattr -i " + *m); // where a row made it so
			shell("umount " + *m);
		}
		remove_tree(dir);
	}

	// Mounts a filesystem of its own, of kib KiB, on dir/name: tmpfs, or
	// ext2 on a loop device. Answers its path, or "" when it failed.
	std::string mount_fs(const std::string &type, int kib,
			     const std::string &name)
	{
		const std::string at = dir + "/" + name;
		mkdir(at.c_str(), 0755);
		std::string command =
			"mount -t tmpfs -o size=" + std::to_string(kib) +
			"k tmpfs " + at;
		if (type == "ext2") {
			const std::string image = dir + "/" + name + ".img";
			command = "truncate -s " + std::to_string(kib) + "K " +
				  image + " && mkfs.ext2 -q -F " + image +
				  " && mount -o loop " + image + " " + at;
		}
		if (!shell(command))
			return "";
		mounts.push_back(at);
		return at;
	}

	std::string dir;
	std::vector<std::string> mounts;
};

// Fills the filesystem of directory at up to leave_kib KiB.
void fill(const std::string &at, int leave_kib)
{
	const std::string filler = at + "/filler";
	int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	static const char block[65536] = {};
	off_t size = 0;
	for (ssize_t n; (n = write(fd, block, sizeof block)) > 0;)
		size += n;
	ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - leave_kib * 1024)),
		  0);
	close(fd);
}

// Checks what the file at path holds after the run.
void expect_after(const std::string &path, after a, const std::string &old,
		  const std::string &new_text)
{
	const std::string now = file_exists(path) ? read_file(path) : "";
	switch (a) {
	case OLD:
		EXPECT_TRUE(file_exists(path) && now == old)
			<< path << " is not as it was: " << now.size()
			<< " bytes";
		break;
	case NEW:
		EXPECT_TRUE(file_exists(path) && now == new_text)
			<< path << " does not hold the new text: " << now.size()
			<< " bytes";
		break;
	case GONE:
		EXPECT_EQ(now.size(), 0u) << path << " holds partial text";
		break;
	case REMOVED:
		EXPECT_FALSE(file_exists(path))
			<< path << " is still there: " << now.size()
			<< " bytes";
		break;
	}
}

// Sends the text to the FIFO, waits until the pass has read all of it and
// waits for more, then sends the signal, and only then the end of the input.
void signal_mid_pass(const started_run &run, const std::string &fifo,
		     const std::string &text, int sig)
{
	int fd = open(fifo.c_str(), O_WRONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, text.data(), text.size()),
		  static_cast<ssize_t>(text.size()));
	EXPECT_TRUE(wait_in_call(run, SYS_read));
	kill(run.pid, sig);
	close(fd);
}

TEST_P(Faults, LeaveEveryFileOldOrNew)
{
	const fault_case &c = GetParam();
	std::vector<power> needs;
	if (c.fs == "tmpfs" || c.what == TMPDIR_FULL)
		needs.push_back(power::mount);
	if (c.fs == "ext2")
		needs.push_back(power::loop_mount);
	if (c.what == UNREMOVABLE)
		needs.push_back(power::immutable);
	if (const std::string why = refused(needs); !why.empty())
		GTEST_SKIP() << why;
	std::string at = dir;
	if (!c.fs.empty()) {
		at = mount_fs(c.fs, 1024, "fs");
		ASSERT_NE(at, "");
	}
	const std::string conf = at + "/conf", out = at + "/out",
			  link = dir + "/link", fifo = dir + "/fifo";
	const std::string old_out = "old output\n";
	auto path_of = [&](const std::string &a) {
		return a == "CONF"   ? conf
		       : a == "OUT"  ? out
		       : a == "LINK" ? link
		       : a == "FIFO" ? fifo
		       : a == "DIR"  ? dir
				     : a;
	};
	write_file(conf, c.text);
	if (c.conf_linked) {
		ASSERT_EQ(::link(conf.c_str(), (at + "/conf2").c_str()), 0);
	}
	// A later -c or -t of the row's own wins over these.
	std::vector<std::string> args = {"-c", "0", "-t", "4"};
	std::string kind;
	bool has_out = false;
	for (const std::string &a : c.args) {
		has_out = has_out || a == "OUT" || a == "LINK";
		if (args.back() == "-f")
			kind = a;
		args.push_back(path_of(a));
	}
	if (has_out)
		write_file(out, old_out);
	// The complete new text, from a run without the fault.
	const std::string new_text =
		run_cdrconf({"-c", "0", "-t", "4", "-f", kind}, c.text).out;

	run_options options;
	if (c.stdin_conf)
		options.stdin_path = conf;
	if (c.stdout_conf)
		options.stdout_path = conf;
	if (!c.stdin_from.empty())
		options.stdin_path = path_of(c.stdin_from);
	if (!c.stdout_to.empty())
		options.stdout_path = path_of(c.stdout_to);
	options.stdout_append = c.stdout_append;
	if (c.signal_ignored)
		options.ignored_signal = c.signal;
	for (int fd = 0; fd < 3; ++fd)
		options.closed[fd] = c.closed[static_cast<size_t>(fd)];
	if (c.what == SIGNAL_AT_CALL || c.what == FAULT_AT_CALL || c.no_tmpfile)
		options.env = {"LD_PRELOAD=" CDRCONF_SIGNAL_SHIM,
			       "ASAN_OPTIONS=verify_asan_link_order=0",
			       "SHIM_SIGNAL=" + std::to_string(c.signal),
			       "SHIM_SIGNAL_CALL=" + c.signal_call,
			       "SHIM_SIGNAL_FILE=" +
				       (c.signal_file.empty()
						? ""
						: at + "/" + c.signal_file),
			       "SHIM_FAULT="s +
				       (c.what == FAULT_AT_CALL ? "1" : ""),
			       "SHIM_NO_TMPFILE="s + (c.no_tmpfile ? "1" : "")};
	switch (c.what) {
	case FULL_DISK:
		fill(at, 64);
		break;
	case SIGNAL_MID_PASS:
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		break;
	case OUTPUT_LINK:
		ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
		break;
	case UNREMOVABLE:
		ASSERT_TRUE(shell("chattr +i " + at));
		break;
	case TMPDIR_MISSING:
		options.env = {"TMPDIR=" + dir + "/missing"};
		break;
	case TMPDIR_EMPTY:
		options.env = {"TMPDIR="};
		break;
	case TMPDIR_FULL: {
		const std::string tmp = mount_fs("tmpfs", 64, "tmp");
		ASSERT_NE(tmp, "");
		fill(tmp, 0);
		options.env = {"TMPDIR=" + tmp};
		break;
	}
	case NO_FAULT:
	case SIGNAL_AT_CALL:
	case FAULT_AT_CALL:
	case SIDE_BY_SIDE:
		break;
	}

	std::vector<started_run> runs = {start_cdrconf(args, "", options)};
	if (c.what == SIDE_BY_SIDE)
		for (int i = 0; i < 2; ++i)
			runs.push_back(start_cdrconf(args, "", options));
	if (c.what == SIGNAL_MID_PASS)
		signal_mid_pass(runs[0], fifo, c.text, c.signal);
	for (const started_run &run : runs) {
		const run_result r = wait_cdrconf(run);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, c.stdout_text);
	}
	expect_after(conf, c.conf, c.text, new_text);
	if (c.conf_linked)
		expect_after(at + "/conf2", c.conf, c.text, new_text);
	if (has_out)
		expect_after(out, c.out, old_out, new_text);
	// No new file of the run's is left beside the files.
	EXPECT_EQ(command_output("ls -A " + at + " | grep cdrconf"), "");
	if (c.what == OUTPUT_LINK) {
		struct stat st;
		EXPECT_TRUE(lstat(link.c_str(), &st) == 0 &&
			    S_ISLNK(st.st_mode))
			<< "the link is gone";
	}
	// A device the run was given stays: a fault must not remove the
	// machine's.
	std::vector<std::string> devices = c.args;
	devices.push_back(c.stdin_from);
	devices.push_back(c.stdout_to);
	for (const std::string &a : devices) {
		if (a.starts_with("/dev/")) {
			EXPECT_TRUE(file_exists(a)) << a << " is gone";
		}
	}
}

const std::vector<std::string> in_place = {"-f",   "wd93", "-i",
					   "CONF", "-o",   "CONF"};
const std::vector<std::string> to_out = {"-f",	 "wd93", "-i",
					 "CONF", "-o",	 "OUT"};

const std::vector<std::string> through_std = {"-f", "wd93"};

INSTANTIATE_TEST_SUITE_P(
	Promise, Faults,
	::testing::Values(
		// a failed pass: a separate output is removed, never left
		// holding some of the text
		fault_case{.name = "failed pass, separate output",
			   .text = bad,
			   .args = to_out,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .out = REMOVED},
		fault_case{.name = "failed pass, in place, late in the text",
			   .text = std::string(100000, ' ') + good + bad,
			   .args = in_place,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD},
		// text written to standard output before the failure stays
		// there: it is no file of the run's
		fault_case{.name = "failed wd93 pass on standard output",
			   .text = "a;\nwd93mintimeout = 0x5;\nb;\n",
			   .args = {"-c", "0", "-t", "0", "-f", "wd93"},
			   .status = 1,
			   .err = cannot_update_wd93,
			   .stdin_conf = true,
			   .stdout_text = "a;\nwd93mintimeout = "},
		fault_case{.name = "failed adp78 pass on standard output",
			   .text = "adp_device_options = { 1, 2 };",
			   .args = {"-c", "1", "-t", "0", "-f", "adp78"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .stdin_conf = true,
			   .stdout_text = "adp_device_options = { 01, 02 }"},
		fault_case{.name = "0 byte on standard output",
			   .text = "int x = 1; /* note \0 */ x\n"s,
			   .args = {"-c", "0", "-t", "0", "-f", "wd93"},
			   .status = 1,
			   .err = cannot_update_wd93,
			   .stdin_conf = true,
			   .stdout_text = "int x = 1; /* note "},
		// write and read errors
		fault_case{
			.name = "output /dev/full",
			.text = good,
			.args = {"-f", "wd93", "-i", "CONF", "-o", "/dev/full"},
			.status = 1,
			.err = cannot_update_wd93},
		fault_case{.name = "standard output /dev/full",
			   .text = good,
			   .args = through_std,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .stdin_conf = true,
			   .stdout_to = "/dev/full"},
		fault_case{.name = "standard input a directory (EISDIR)",
			   .text = good,
			   .args = through_std,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .stdin_from = "DIR"},
		// an endless input of 0 bytes fails at once
		fault_case{.name = "input /dev/zero",
			   .text = good,
			   .args = {"-f", "wd93", "-i", "/dev/zero"},
			   .status = 1,
			   .err = cannot_update_wd93},
		fault_case{.name = "standard input /dev/zero",
			   .text = good,
			   .args = through_std,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .stdin_from = "/dev/zero"},
		// the length message goes to standard output where that is no
		// file of the run's; the files are as after any failure
		fault_case{.name = "overlong name, standard streams",
			   .text = overlong,
			   .args = through_std,
			   .status = 1,
			   .stdin_conf = true,
			   .stdout_text = "a = 1;\n" + too_long_message},
		fault_case{.name = "overlong name, separate output",
			   .text = overlong,
			   .args = to_out,
			   .status = 1,
			   .conf = OLD,
			   .out = REMOVED,
			   .stdout_text = too_long_message},
		fault_case{.name = "overlong name, in place",
			   .text = overlong,
			   .args = in_place,
			   .status = 1,
			   .conf = OLD,
			   .stdout_text = too_long_message},
		// a 0 byte that ends a block read is found as well
		fault_case{.name = "0 byte last of a 64 KiB read, in place",
			   .text = zero_ending_a_block,
			   .args = in_place,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD},
		fault_case{.name = "0 byte last of a 64 KiB read, separate "
				   "output",
			   .text = zero_ending_a_block,
			   .args = to_out,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .out = REMOVED},
		// where there is room, in place succeeds also without
		// fallocate, and on an empty file
		fault_case{.name = "ext2 (no fallocate), in place, text grows",
			   .fs = "ext2",
			   .text = growing_adp78(100 << 10),
			   .args = {"-f", "adp78", "-i", "CONF", "-o", "CONF"},
			   .status = 0,
			   .conf = NEW},
		fault_case{.name = "ext2, in place through the standard "
				   "streams, text grows",
			   .fs = "ext2",
			   .text = growing_adp78(100 << 10),
			   .args = {"-f", "adp78"},
			   .status = 0,
			   .conf = NEW,
			   .stdin_conf = true,
			   .stdout_conf = true},
		fault_case{.name = "empty file, in place",
			   .text = "",
			   .args = in_place,
			   .status = 0,
			   .conf = NEW},
		fault_case{.name = "empty file, in place through the standard "
				   "streams",
			   .text = "",
			   .args = through_std,
			   .status = 0,
			   .conf = NEW,
			   .stdin_conf = true,
			   .stdout_conf = true},
		// the input appended to through standard output: the space
		// for the whole new text is secured first
		fault_case{.name = "full ext2, the input appended to (>>)",
			   .what = FULL_DISK,
			   .fs = "ext2",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78", "-i", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .stdout_conf = true,
			   .stdout_append = true},
		fault_case{.name = "full tmpfs, the input appended to (>>)",
			   .what = FULL_DISK,
			   .fs = "tmpfs",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78", "-i", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .stdout_conf = true,
			   .stdout_append = true},
		// room for what the text grows by, not for all of it behind
		// the old text: the space is secured at the end
		fault_case{.name = "nearly full tmpfs, the input appended to "
				   "(>>)",
			   .what = FULL_DISK,
			   .fs = "tmpfs",
			   .text = growing_adp78(150 << 10),
			   .args = {"-f", "adp78", "-i", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .stdout_conf = true,
			   .stdout_append = true},
		fault_case{.name = "nearly full ext2, the input appended to "
				   "(>>)",
			   .what = FULL_DISK,
			   .fs = "ext2",
			   .text = growing_adp78(150 << 10),
			   .args = {"-f", "adp78", "-i", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .stdout_conf = true,
			   .stdout_append = true},
		// written over through the standard streams, runs take turns
		fault_case{.name = "three runs in place at once through the "
				   "standard streams",
			   .what = SIDE_BY_SIDE,
			   .text = wd93_lines(40000),
			   .args = through_std,
			   .status = 0,
			   .conf = NEW,
			   .stdin_conf = true,
			   .stdout_conf = true},
		// a signal ignored at start (nohup) stays ignored
		fault_case{.name = "SIGHUP ignored at start, raised at the "
				   "first write",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = to_out,
			   .status = 0,
			   .conf = OLD,
			   .out = NEW,
			   .signal = SIGHUP,
			   .signal_ignored = true},
		// the copy held aside goes to /tmp when TMPDIR is empty
		fault_case{.name = "empty TMPDIR",
			   .what = TMPDIR_EMPTY,
			   .text = good,
			   .args = through_std,
			   .status = 0,
			   .conf = NEW,
			   .stdin_conf = true,
			   .stdout_conf = true},
		// a full disk is found before the old text is touched
		fault_case{.name = "full ext2 (no fallocate), in place, text "
				   "grows",
			   .what = FULL_DISK,
			   .fs = "ext2",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78", "-i", "CONF", "-o", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD},
		fault_case{.name = "full tmpfs, in place, text grows",
			   .what = FULL_DISK,
			   .fs = "tmpfs",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78", "-i", "CONF", "-o", "CONF"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD},
		fault_case{.name = "full ext2, in place through the standard "
				   "streams",
			   .what = FULL_DISK,
			   .fs = "ext2",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .stdin_conf = true,
			   .stdout_conf = true},
		fault_case{.name = "full ext2, separate output",
			   .what = FULL_DISK,
			   .fs = "ext2",
			   .text = growing_adp78(720 << 10),
			   .args = {"-f", "adp78", "-i", "CONF", "-o", "OUT"},
			   .status = 1,
			   .err = cannot_update_adp78,
			   .conf = OLD,
			   .out = REMOVED},
		// a 0 byte ends what the scanner reads: the rest would be lost
		fault_case{.name = "0 byte, in place",
			   .text = zero_inside,
			   .args = in_place,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD},
		fault_case{.name = "0 byte, separate output",
			   .text = zero_inside,
			   .args = to_out,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .out = REMOVED},
		// the file a link leads to is removed; the link stays
		fault_case{.name = "output through a link, failed rewrite",
			   .what = OUTPUT_LINK,
			   .text = bad_late,
			   .args = {"-f", "wd93", "-i", "CONF", "-o", "LINK"},
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .out = REMOVED},
		// never written, so left as it was where it cannot be removed
		fault_case{
			.name = "output that cannot be removed, failed rewrite",
			.what = UNREMOVABLE,
			.fs = "ext2",
			.text = bad_late,
			.args = to_out,
			.status = 1,
			.err = cannot_update_wd93,
			.conf = OLD,
			.out = OLD},
		// signals: held while the new text is committed, undoing before
		fault_case{.name = "SIGTERM at the rename in place",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = in_place,
			   .status = 128 + SIGTERM,
			   .conf = NEW,
			   .signal = SIGTERM,
			   .signal_call = "renameat"},
		fault_case{.name = "SIGTERM at the first write of the new text "
				   "in place",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = in_place,
			   .status = 128 + SIGTERM,
			   .conf = OLD,
			   .signal = SIGTERM},
		fault_case{
			.name = "SIGINT at the write-back through the standard "
				"streams",
			.what = SIGNAL_AT_CALL,
			.text = wd93_lines(20000),
			.args = through_std,
			.status = 128 + SIGINT,
			.conf = NEW,
			.signal = SIGINT,
			.signal_file = "conf",
			.stdin_conf = true,
			.stdout_conf = true},
		fault_case{.name = "SIGHUP at the one write of a small output",
			   .what = SIGNAL_AT_CALL,
			   .text = good,
			   .args = to_out,
			   .status = 128 + SIGHUP,
			   .conf = OLD,
			   .out = NEW,
			   .signal = SIGHUP},
		// a signal leaves the named output as it was: the new text
		// went to a file of the run's own, which goes
		fault_case{
			.name = "SIGQUIT at the first write of a large output",
			.what = SIGNAL_AT_CALL,
			.text = wd93_lines(20000),
			.args = to_out,
			.status = 128 + SIGQUIT,
			.conf = OLD,
			.out = OLD,
			.signal = SIGQUIT},
		fault_case{.name = "SIGINT while the pass waits for input",
			   .what = SIGNAL_MID_PASS,
			   .text = wd93_lines(40000),
			   .args = {"-f", "wd93", "-i", "FIFO", "-o", "OUT"},
			   .status = 128 + SIGINT,
			   .conf = OLD,
			   .out = OLD,
			   .signal = SIGINT},
		// the write over a hard-linked file is part of the commit: a
		// signal during it takes effect once every name shows the new
		// text
		fault_case{.name = "SIGABRT at the first write over a "
				   "hard-linked file",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = in_place,
			   .status = 128 + SIGABRT,
			   .conf = NEW,
			   .signal = SIGABRT,
			   .signal_file = "conf",
			   .conf_linked = true},
		// the two signals the C library keeps for itself, which
		// nothing can catch, wait for the commit all the same
		fault_case{.name = "signal 32 at the first write over a "
				   "hard-linked file",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = in_place,
			   .status = 128 + 32,
			   .conf = NEW,
			   .signal = 32,
			   .signal_file = "conf",
			   .conf_linked = true},
		fault_case{.name = "signal 33 at the first write over a "
				   "hard-linked file",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = in_place,
			   .status = 128 + 33,
			   .conf = NEW,
			   .signal = 33,
			   .signal_file = "conf",
			   .conf_linked = true},
		// the handlers are there before the new file is made: a named
		// one is removed however soon the signal comes, and the output
		// stays
		fault_case{
			.name = "SIGTERM just after a named new file is made",
			.what = SIGNAL_AT_CALL,
			.text = wd93_lines(20000),
			.args = to_out,
			.status = 128 + SIGTERM,
			.conf = OLD,
			.out = OLD,
			.signal = SIGTERM,
			.signal_call = "openat",
			.no_tmpfile = true},
		// a fault signal sent by a process ends the run as SIGTERM
		// does; a fault of the process itself only removes the new
		// file's name, also where the signal was ignored at start,
		// which the kernel does not let a fault be; a sent one stays
		// ignored
		fault_case{.name = "SIGSEGV raised at the first write of a "
				   "named new file",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = to_out,
			   .status = 128 + SIGSEGV,
			   .conf = OLD,
			   .out = OLD,
			   .signal = SIGSEGV,
			   .no_tmpfile = true},
		fault_case{.name = "a fault at the first write of a named new "
				   "file, SIGILL ignored at start",
			   .what = FAULT_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = to_out,
			   .status = 128 + SIGILL,
			   .conf = OLD,
			   .out = OLD,
			   .signal = SIGILL,
			   .signal_ignored = true,
			   .no_tmpfile = true},
		fault_case{.name = "SIGILL ignored at start, raised at the "
				   "first write",
			   .what = SIGNAL_AT_CALL,
			   .text = wd93_lines(20000),
			   .args = to_out,
			   .status = 0,
			   .conf = OLD,
			   .out = NEW,
			   .signal = SIGILL,
			   .signal_ignored = true},
		// no file lands on a closed standard descriptor
		fault_case{.name = "closed standard input as the input",
			   .text = good,
			   .args = {"-f", "wd93", "-o", "OUT"},
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .out = REMOVED,
			   .closed = {true, false, false}},
		fault_case{.name = "closed standard output as the output",
			   .text = good,
			   .args = {"-f", "wd93", "-i", "CONF"},
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .closed = {false, true, false}},
		fault_case{.name = "closed standard input and error, in place, "
				   "failed",
			   .text = bad_late,
			   .args = in_place,
			   .status = 1,
			   .err = "",
			   .conf = OLD,
			   .closed = {true, false, true}},
		// the length message never goes into the file
		fault_case{.name = "overlong name, in place through standard "
				   "output",
			   .text = overlong,
			   .args = through_std,
			   .status = 1,
			   .err = "Input string too long, limit 2048\n",
			   .conf = OLD,
			   .stdin_conf = true,
			   .stdout_conf = true},
		// the copy held aside when standard output is the input
		fault_case{.name = "TMPDIR names no directory",
			   .what = TMPDIR_MISSING,
			   .text = good,
			   .args = through_std,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .stdin_conf = true,
			   .stdout_conf = true},
		fault_case{.name = "TMPDIR full",
			   .what = TMPDIR_FULL,
			   .text = wd93_lines(20000),
			   .args = through_std,
			   .status = 1,
			   .err = cannot_update_wd93,
			   .conf = OLD,
			   .stdin_conf = true,
			   .stdout_conf = true},
		// every signal that ends a process ends the run so, SIGALRM
		// and SIGUSR1 as SIGINT does
		fault_case{.name = "SIGALRM while the pass waits for input",
			   .what = SIGNAL_MID_PASS,
			   .text = wd93_lines(40000),
			   .args = {"-f", "wd93", "-i", "FIFO", "-o", "OUT"},
			   .status = 128 + SIGALRM,
			   .conf = OLD,
			   .out = OLD,
			   .signal = SIGALRM},
		fault_case{.name = "SIGUSR1 while the pass waits for input",
			   .what = SIGNAL_MID_PASS,
			   .text = wd93_lines(40000),
			   .args = {"-f", "wd93", "-i", "FIFO", "-o", "OUT"},
			   .status = 128 + SIGUSR1,
			   .conf = OLD,
			   .out = OLD,
			   .signal = SIGUSR1},
		// runs on one file take turns
		fault_case{.name = "three runs in place at once",
			   .what = SIDE_BY_SIDE,
			   .text = wd93_lines(40000),
			   .args = in_place,
			   .status = 0,
			   .conf = NEW},
		// the length message never goes into the named output, also
		// where that is standard output too
		fault_case{.name = "overlong name, the named output also "
				   "standard output",
			   .text = overlong,
			   .args = to_out,
			   .status = 1,
			   .err = too_long_message,
			   .conf = OLD,
			   .out = REMOVED,
			   .stdout_to = "OUT"}));

// Every signal whose default action ends the process and that can be
// caught, sent while the pass waits for input: the run's new file goes, the
// named output stays as it was, and the run ends by that signal. SIGINT,
// SIGALRM and SIGUSR1 have rows of their own above.
std::vector<fault_case> every_signal_mid_pass()
{
	std::vector<fault_case> rows;
	for (int sig :
	     {SIGHUP,  SIGQUIT, SIGILL,	 SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
	      SIGSEGV, SIGUSR2, SIGPIPE, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
	      SIGPROF, SIGPOLL, SIGPWR,	 SIGSYS,  SIGRTMIN,  SIGRTMAX}) {
		const char *abbrev = sigabbrev_np(sig);
		rows.push_back(fault_case{
			.name = (abbrev != nullptr
					 ? "SIG"s + abbrev
					 : "real-time signal " +
						   std::to_string(sig)) +
				" while the pass waits for input",
			.what = SIGNAL_MID_PASS,
			.text = wd93_lines(40000),
			.args = {"-f", "wd93", "-i", "FIFO", "-o", "OUT"},
			.status = 128 + sig,
			.conf = OLD,
			.out = OLD,
			.signal = sig});
	}
	return rows;
}

INSTANTIATE_TEST_SUITE_P(EverySignal, Faults,
			 ::testing::ValuesIn(every_signal_mid_pass()));

} // namespace
