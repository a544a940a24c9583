// The file the new text goes to: a new file beside the old one, unnamed where
// the filesystem allows and named when it is to take the old one's place, or
// a copy held aside in $TMPDIR.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// How many names a new file is offered before the run gives up on naming
// one and writes over the old file instead.
constexpr int name_tries = 100;

// A name for a new file in the output's directory that nobody can guess
// beforehand: a dot, the tool's name and twelve random letters and digits.
// Another user who may write in the directory cannot plant files at the
// names a run will take.
void choose_new_name(char *name, size_t size)
{
	static constexpr char letters[] =
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	unsigned char random[12];
	if (getrandom(random, sizeof random, GRND_NONBLOCK) !=
	    static_cast<ssize_t>(sizeof random)) {
		// No randomness yet (early boot): the clock, the process
		// and the address of this frame, mixed.
		timespec now = {};
		clock_gettime(CLOCK_REALTIME, &now);
		uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^
			     (static_cast<uint64_t>(now.tv_sec) << 30) ^
			     (static_cast<uint64_t>(getpid()) << 12) ^
			     reinterpret_cast<uintptr_t>(&now);
		for (unsigned char &r : random) {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			r = static_cast<unsigned char>(x);
		}
	}
	char tail[sizeof random + 1];
	for (size_t i = 0; i < sizeof random; ++i)
		tail[i] = letters[random[i] % (sizeof letters - 1)];
	tail[sizeof random] = '\0';
	std::snprintf(name, size, ".cdrconf.%s", tail);
}

// Runs make, which creates the entry name in the output's directory and
// answers whether it did, and records the name as the new file's once it is
// made. Its callers hold the ending signals, so a signal never finds a name
// recorded that this run did not make, nor one made and not recorded.
template <typename F> bool make_entry(const char *name, F make)
{
	const bool made = make();
	if (made)
		std::memcpy(out_file.new_name, name, sizeof out_file.new_name);
	return made;
}

// A new file in directory dir_fd, readable and writable by its owner only:
// unnamed where the filesystem allows, so that a kill leaves nothing behind,
// named otherwise, at a name that was not there before (O_EXCL). Answers -1
// when none can be made there.
int make_file_beside(int dir_fd)
{
	if (dir_fd < 0)
		return -1;
	int fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
		return fd;
	char name[sizeof out_file.new_name];
	for (int i = 0; i < name_tries; ++i) {
		choose_new_name(name, sizeof name);
		if (make_entry(name, [&] {
			    fd = openat(dir_fd, name,
					O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC,
					0600);
			    return fd >= 0;
		    }))
			return fd;
		if (errno != EEXIST)
			break;
	}
	return -1;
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
	return out_file.dir_fd >= 0 && out_file.dir_readable && still_there() &&
	       fstat(out_file.fd, &st) == 0 && st.st_nlink == 1 &&
	       !directory_keeps_names();
}

// A filesystem without inode flags keeps none.
bool directory_keeps_names()
{
	int dir_flags = 0;
	return ioctl(out_file.dir_fd, FS_IOC_GETFLAGS, &dir_flags) == 0 &&
	       (dir_flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Gives an unnamed new file a name in its directory, so that it can be
// renamed over the old one: through /proc, or straight where that is
// missing (which needs privilege). Answers false, errno set, when it cannot;
// EEXIST when every name tried was taken.
bool name_new_file()
{
	if (out_file.new_name[0] != '\0')
		return true;
	char proc[48], name[sizeof out_file.new_name];
	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out_file.new_fd);
	for (int i = 0; i < name_tries; ++i) {
		choose_new_name(name, sizeof name);
		if (make_entry(name, [&] {
			    return linkat(AT_FDCWD, proc, out_file.dir_fd, name,
					  AT_SYMLINK_FOLLOW) == 0 ||
				   (errno == ENOENT &&
				    linkat(out_file.new_fd, "", out_file.dir_fd,
					   name, AT_EMPTY_PATH) == 0);
		    }))
			return true;
		if (errno != EEXIST)
			break;
	}
	return false;
}

// Made with the ending signals held: a signal that comes meanwhile finds the
// new file either not made or made and its name in out_file.new_name, and
// never a name that another process made. Standard output's offset is noted
// before the pass reads a byte: where it shares its open file description
// with the standard input (<> f >&0), reading moves it to the end.
bool make_new_file()
{
	if (out_file.input_replaced || out_file.shared_by_caller)
		return false;
	const sigset_t before = hold_ending_signals();
	out_file.start = out_file.named ? 0 : lseek(out_file.fd, 0, SEEK_CUR);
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
