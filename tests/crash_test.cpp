// Crashes made for real: the built binary is killed (SIGKILL, injected by
// strace) at every call of every system call that changes a file, on ext4,
// XFS and btrfs, each a filesystem of its own on a loop device. After each
// kill, the file, and a copy of the whole disk taken at that moment (what a
// power cut would leave), hold the old text or the new one; a link is still
// a link; the directory holds nothing else but at most one temporary file.
// After a run that succeeds, the copy holds the new text. ext2 and ext4
// without a journal are checked with e2fsck, as the next boot would, before
// the copy is mounted: what fsck takes for an unused inode is lost. Needs
// root, strace and the filesystems' tools.
#include "support/run_binary.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The system calls that change a file, or the name of one.
const std::vector<std::string> changing_calls = {
	"write",  "pwrite64", "ftruncate", "fallocate", "fsync",  "fdatasync",
	"linkat", "rename",   "renameat",  "renameat2", "unlink", "unlinkat",
	"fchown", "fchmod",   "fsetxattr", "close"};

enum output_way {
	IN_PLACE,     // -i f -o f
	NAMED_OUTPUT, // -i in -o f
	THROUGH_LINK, // -i in -o link, where link leads to f
};

struct crash_case {
	std::string fs; // ext4, ext4-nojournal, ext2, xfs or btrfs
	output_way way;
	std::string kind;
	std::string old_text; // what f holds before the run
	std::string input;    // what in holds, where the run reads it
};

std::ostream &operator<<(std::ostream &os, const crash_case &c)
{
	return os << c.fs << " " << c.way << " " << c.kind << " "
		  << c.old_text.size();
}

// Makes a filesystem of type on a sparse image and mounts it at at.
bool make_fs(const std::string &type, const std::string &image,
	     const std::string &at)
{
	const std::string mkfs =
		type == "ext4"		   ? "mkfs.ext4 -q -F "
		: type == "ext4-nojournal" ? "mkfs.ext4 -q -F -O ^has_journal "
		: type == "ext2"	   ? "mkfs.ext2 -q -F "
		: type == "xfs"		   ? "mkfs.xfs -q -f "
					   : "mkfs.btrfs -q -f ";
	mkdir(at.c_str(), 0755);
	return shell("truncate -s 320M " + image) && shell(mkfs + image) &&
	       shell("mount -o loop " + image + " " + at);
}

// Mounts a copy of a mounted filesystem's image: a second XFS with the same
// identity needs nouuid; an ext2 or an ext4 without a journal is first
// repaired as a boot after a power cut would (e2fsck -fy, which answers 0
// to 2 when the filesystem is usable afterwards).
bool mount_copy(const std::string &type, const std::string &image,
		const std::string &at)
{
	mkdir(at.c_str(), 0755);
	if ((type == "ext2" || type == "ext4-nojournal") &&
	    !shell("e2fsck -fy " + image + " >/dev/null 2>&1; [ $? -le 2 ]"))
		return false;
	return shell("mount -o loop" +
		     std::string(type == "xfs" ? ",nouuid " : " ") + image +
		     " " + at);
}

// The names in dir, but for . and ..
std::set<std::string> names_in(const std::string &dir)
{
	std::set<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (std::string(e->d_name) != "." &&
			    std::string(e->d_name) != "..")
				names.insert(e->d_name);
		closedir(d);
	}
	return names;
}

// The promise, in dir: f holds the old text or the new one, the link (if
// any) is still a link, the input is as it was, and besides them there is at
// most one temporary file, named as the tool names them.
void expect_old_or_new(const std::string &dir, const crash_case &c,
		       const std::string &new_text, const std::string &when)
{
	SCOPED_TRACE(when);
	const std::string now = read_file(dir + "/f");
	EXPECT_TRUE(now == c.old_text || now == new_text)
		<< "f holds neither text: " << now.size() << " bytes";
	std::set<std::string> expected = {"f"};
	if (c.way != IN_PLACE) {
		expected.insert("in");
		EXPECT_TRUE(read_file(dir + "/in") == c.input);
	}
	if (c.way == THROUGH_LINK) {
		expected.insert("link");
		struct stat st;
		EXPECT_TRUE(lstat((dir + "/link").c_str(), &st) == 0 &&
			    S_ISLNK(st.st_mode))
			<< "the link is gone";
	}
	int temporary = 0;
	for (const std::string &name : names_in(dir)) {
		if (name.rfind(".cdrconf", 0) == 0)
			++temporary;
		else
			EXPECT_TRUE(expected.count(name)) << "left: " << name;
	}
	EXPECT_LE(temporary, 1);
}

class Crash : public ::testing::TestWithParam<crash_case> {
      protected:
	void SetUp() override
	{
		if (const std::string why = refused(power::loop_mount);
		    !why.empty()) {
			GTEST_SKIP() << why;
		}
		dir = make_temp_dir();
	}
	void TearDown() override
	{
		shell("umount " + dir + "/copy");
		shell("umount " + dir + "/mnt");
		remove_tree(dir);
	}

	// Puts the files of the case back as they were before a run, and on
	// the disk: a copy taken later must start from them.
	void set_up_files(const std::string &at, const crash_case &c)
	{
		for (const std::string &name : names_in(at))
			unlink((at + "/" + name).c_str());
		write_file(at + "/f", c.old_text);
		if (c.way != IN_PLACE)
			write_file(at + "/in", c.input);
		if (c.way == THROUGH_LINK) {
			ASSERT_EQ(symlink("f", (at + "/link").c_str()), 0);
		}
		int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_EQ(syncfs(fd), 0);
		close(fd);
	}

	// The copy of the disk as it is now, mounted, checked and unmounted;
	// with must_be_new, it holds the new text.
	void check_copy(const crash_case &c, const std::string &new_text,
			const std::string &when, bool must_be_new)
	{
		const std::string copy = dir + "/copy.img";
		ASSERT_TRUE(
			shell("cp --sparse=always " + dir + "/fs.img " + copy));
		ASSERT_TRUE(mount_copy(c.fs, copy, dir + "/copy"));
		expect_old_or_new(dir + "/copy/d", c, new_text,
				  "power cut " + when);
		if (must_be_new) {
			EXPECT_TRUE(read_file(dir + "/copy/d/f") == new_text)
				<< "the new text is not on the disk";
		}
		shell("umount " + dir + "/copy");
		unlink(copy.c_str());
	}

	std::string dir;
};

std::vector<std::string> arguments(const crash_case &c, const std::string &at)
{
	const std::string f = at + "/f";
	const std::string in = c.way == IN_PLACE ? f : at + "/in";
	const std::string out = c.way == THROUGH_LINK ? at + "/link" : f;
	return {"-c", "1", "-t", "3", "-f", c.kind, "-i", in, "-o", out};
}

TEST_P(Crash, LeavesTheOldTextOrTheNewAfterAKillAtAnyCall)
{
	const crash_case &c = GetParam();
	ASSERT_TRUE(make_fs(c.fs, dir + "/fs.img", dir + "/mnt"))
		<< "cannot make or mount " << c.fs;
	const std::string at = dir + "/mnt/d";
	mkdir(at.c_str(), 0755);
	const std::vector<std::string> args = arguments(c, at);
	const std::string new_text =
		run_cdrconf({"-c", "1", "-t", "3", "-f", c.kind},
			    c.way == IN_PLACE ? c.old_text : c.input)
			.out;
	ASSERT_NE(new_text, c.old_text);

	for (const std::string &call : changing_calls) {
		for (int n = 1;; ++n) {
			const std::string when =
				"killed at " + call + " " + std::to_string(n);
			set_up_files(at, c);
			// The leak check of a sanitized build does not work
			// under strace.
			std::string line =
				"ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "
				"/dev/null -e trace=" +
				call + " -e inject=" + call +
				":signal=KILL:when=" + std::to_string(n) + " " +
				quoted(cdrconf_path());
			for (const std::string &a : args)
				line += " '" + a + "'";
			const int status = std::system(
				(line + " >/dev/null 2>&1").c_str());
			const bool killed =
				WIFSIGNALED(status) ||
				(WIFEXITED(status) &&
				 WEXITSTATUS(status) == 128 + SIGKILL);
			if (!killed) {
				// The call was not made an n-th time: the run
				// went through, and its text is on the disk.
				ASSERT_TRUE(WIFEXITED(status) &&
					    WEXITSTATUS(status) == 0)
					<< when << ": status " << status;
				ASSERT_EQ(read_file(at + "/f"), new_text);
				check_copy(c, new_text, "after success", true);
				break;
			}
			expect_old_or_new(at, c, new_text, when);
			check_copy(c, new_text, when, false);
			if (HasFailure())
				return;
		}
	}
}

const std::string small_wd93 = wd93_lines(3);
// More than a buffer: the new text takes several writes.
const std::string large_wd93 = wd93_lines(6000);
const std::string old_output = "old output\n";

std::vector<crash_case> crash_cases()
{
	std::vector<crash_case> cases;
	for (const char *fs : {"ext4", "xfs", "btrfs", "ext2", "ext4-nojournal"}) {
		cases.push_back({.fs = fs,
				 .way = IN_PLACE,
				 .kind = "wd93",
				 .old_text = large_wd93,
				 .input = ""});
		cases.push_back({.fs = fs,
				 .way = NAMED_OUTPUT,
				 .kind = "adp78",
				 .old_text = old_output,
				 .input = growing_adp78(300)});
		cases.push_back({.fs = fs,
				 .way = THROUGH_LINK,
				 .kind = "wd93",
				 .old_text = old_output,
				 .input = small_wd93});
	}
	return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, Crash, ::testing::ValuesIn(crash_cases()));

} // namespace
