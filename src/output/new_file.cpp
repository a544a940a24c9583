// The file the new text goes to: a new file beside the old one, unnamed where
// the filesystem allows and named when it is to take the old one's place, or
// a copy held aside in $TMPDIR.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The new file's name in the output's directory, try number i. It starts
// with a dot and tells whose file it is.
void choose_new_name(int i)
{
	std::snprintf(out_file.new_name, sizeof out_file.new_name,
		      ".cdrconf.%ld.%d", static_cast<long>(getpid()), i);
}

// A new file in directory dir_fd, readable and writable by its owner only:
// unnamed where the filesystem allows, so that a kill leaves nothing behind,
// named otherwise. Answers -1 when none can be made there.
int make_file_beside(int dir_fd)
{
	if (dir_fd < 0)
		return -1;
	int fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
		return fd;
	for (int i = 0; i < 100; ++i) {
		choose_new_name(i);
		fd = openat(dir_fd, out_file.new_name,
			    O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
		if (fd >= 0 || errno != EEXIST)
			break;
	}
	if (fd < 0)
		out_file.new_name[0] = '\0';
	return fd;
}

// An unnamed temporary file in $TMPDIR (default /tmp), or -1.
int make_spool()
{
	const char *dir = std::getenv("TMPDIR");
	if (dir == nullptr || *dir == '\0')
		dir = "/tmp";
	int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
		return fd;
	std::string name = std::string(dir) + "/cdrconf.XXXXXX";
	fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd >= 0)
		unlink(name.c_str());
	return fd;
}

// Closes a new file that is not to be used, and removes its name.
void discard_new_file()
{
	if (out_file.new_name[0] != '\0')
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
	out_file.new_name[0] = '\0';
	close(out_file.new_fd);
	out_file.new_fd = -1;
}

} // namespace

// A new file can take the old one's place: the directory that holds it can
// be read and flushed and is neither append-only nor immutable, and the file
// has no other name.
bool can_replace()
{
	struct stat st;
	int dir_flags = 0;
	if (out_file.dir_fd < 0 || !out_file.dir_readable || !still_there() ||
	    fstat(out_file.fd, &st) != 0 || st.st_nlink != 1)
		return false;
	return ioctl(out_file.dir_fd, FS_IOC_GETFLAGS, &dir_flags) != 0 ||
	       (dir_flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// Gives an unnamed new file a name in its directory, so that it can be
// renamed over the old one: through /proc, or straight where that is
// missing (which needs privilege).
bool name_new_file()
{
	if (out_file.new_name[0] != '\0')
		return true;
	char proc[48];
	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out_file.new_fd);
	for (int i = 0; i < 100; ++i) {
		choose_new_name(i);
		if (linkat(AT_FDCWD, proc, out_file.dir_fd, out_file.new_name,
			   AT_SYMLINK_FOLLOW) == 0 ||
		    (errno == ENOENT &&
		     linkat(out_file.new_fd, "", out_file.dir_fd,
			    out_file.new_name, AT_EMPTY_PATH) == 0))
			return true;
		if (errno != EEXIST)
			break;
	}
	out_file.new_name[0] = '\0';
	return false;
}

// Made with the ending signals held: a signal that comes meanwhile finds the
// new file either not made or made and its name in out_file.new_name, and
// never a name that another process made.
bool make_new_file()
{
	if (out_file.input_replaced)
		return false;
	const sigset_t before = hold_ending_signals();
	out_file.dest = STRAIGHT;
	if (out_file.regular && (out_file.named || out_file.in_place))
		out_file.dest = HELD_ASIDE;
	if (out_file.dest == HELD_ASIDE && out_file.named && can_replace()) {
		out_file.new_fd = make_file_beside(out_file.dir_fd);
		if (out_file.new_fd >= 0 && carry_inode_flags()) {
			out_file.dest = REPLACEMENT;
		} else if (out_file.new_fd >= 0) {
			discard_new_file();
		}
	}
	if (out_file.dest == HELD_ASIDE) {
		out_file.new_fd = make_spool();
		if (out_file.new_fd < 0) {
			release_ending_signals(before);
			return false;
		}
	}
	if (out_file.dest != STRAIGHT)
		write_to(out_file.new_fd, out_file.named);
	out_file.started = true;
	release_ending_signals(before);
	return true;
}
