// Opening the output, finding the directory that holds it, and locking the
// files of the run in one order, again after another run replaced one. A
// lock is taken only on an open file description the run opened itself:
// one that it was handed belongs to its caller.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Waits for the lock op on fd. Where the filesystem gives none (ENOLCK),
// the run goes on without one.
void lock(int fd, int op)
{
	while (flock(fd, op) != 0 && errno == EINTR)
		;
}

// The descriptor was opened from path, and path still names its file.
bool still_named(int fd, const std::string &path)
{
	struct stat a, b;
	return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The flock lock that the open file description behind fd holds: LOCK_EX,
// LOCK_SH, or 0 for none. The kernel lists under /proc/self/fdinfo/N only
// the locks of that one description; a lock it shows as anything but WRITE
// counts as shared.
int flock_on(int fd)
{
	const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
	const int in = open(info.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return 0;
	std::string text;
	char buf[512];
	ssize_t n;
	while ((n = read(in, buf, sizeof buf)) > 0)
		text.append(buf, static_cast<size_t>(n));
	close(in);
	const size_t at = text.find(" FLOCK ");
	if (at == std::string::npos)
		return 0;
	const std::string line = text.substr(at, text.find('\n', at) - at);
	return line.find(" WRITE ") != std::string::npos ? LOCK_EX : LOCK_SH;
}

// The flock lock that the run's caller holds on the file dev, ino through a
// descriptor that it handed to the run (standard input or output, or one it
// left open, as flock FILE command does): LOCK_EX where one such
// description holds an exclusive lock, LOCK_SH where they hold only shared
// ones, 0 for none. The run has taken no lock when it asks, so every lock it
// finds is the caller's. Without /proc it finds none.
int caller_lock(dev_t dev, ino_t ino)
{
	DIR *d = opendir("/proc/self/fd");
	if (d == nullptr)
		return 0;
	int held = 0;
	struct stat st;
	for (const dirent *e = readdir(d); e != nullptr && held != LOCK_EX;
	     e = readdir(d)) {
		const int fd = std::atoi(e->d_name);
		if (e->d_name[0] == '.' || fd == dirfd(d) ||
		    fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino)
			continue;
		if (const int lock = flock_on(fd); lock != 0)
			held = lock; // the loop ends at an exclusive one
	}
	closedir(d);
	return held;
}

// A description of the run's own of the file of standard input or output
// fd, opened again through /proc and checked to be that file, for the run to
// lock: -1 where it cannot be opened so (no /proc, no right to read it).
int open_again(int fd, dev_t dev, ino_t ino)
{
	const std::string path = "/proc/self/fd/" + std::to_string(fd);
	const int own = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	if (own >= 0 && fstat(own, &st) == 0 && st.st_dev == dev &&
	    st.st_ino == ino)
		return own;
	if (own >= 0)
		close(own);
	return -1;
}

// A file of the run to lock: fd is where the lock is taken.
struct lock_order {
	int fd;
	int op;
	dev_t dev;
	ino_t ino;
};

// The lock op on fd's file, where it is regular and the caller holds no lock
// on it: an empty op otherwise. A caller's lock keeps others away in the
// run's place where it is exclusive, or shared on a file the run only reads.
// A file the run writes under a shared lock of its caller's only could not
// be kept from other readers without an exclusive lock, which would wait
// for ever behind that caller: shared_by_caller is set, and the run may not
// write it. Standard input and output (fd 0 and 1) are locked on a
// description opened again, kept in own_lock_fd; where that cannot be
// opened, the run goes without the lock rather than take it on the
// caller's.
lock_order lock_for(int fd, int op)
{
	struct stat st;
	if (op == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		return {fd, 0, 0, 0};
	const int callers = caller_lock(st.st_dev, st.st_ino);
	if (callers == LOCK_SH && op == LOCK_EX)
		out_file.shared_by_caller = true;
	if (callers != 0)
		return {fd, 0, 0, 0};
	if (fd < 2) {
		out_file.own_lock_fd[fd] = open_again(fd, st.st_dev, st.st_ino);
		fd = out_file.own_lock_fd[fd];
		if (fd < 0)
			return {fd, 0, 0, 0};
	}
	return {fd, op, st.st_dev, st.st_ino};
}

// Finds the directory that holds the named output and keeps it: the new
// file is made there, the old one replaced or removed there, whatever
// becomes of the path meanwhile. The path is taken as given, relative where
// it is, so that no length limit of an absolute path stands in the way, and
// a symbolic link in its last part is followed (up to 40 of them, as the
// system does), so that the file the link leads to is the one replaced.
// Where the directory cannot be read, it is kept only to remove the file,
// not to replace it. Answers false where the lookup fails.
bool find_directory(const std::string &path)
{
	std::string at = path;
	int dir_fd = AT_FDCWD;
	for (int links = 0; links <= 40; ++links) {
		const size_t slash = at.rfind('/');
		const std::string dir = slash == std::string::npos ? "."
					: slash == 0		   ? "/"
						     : at.substr(0, slash);
		const std::string base =
			slash == std::string::npos ? at : at.substr(slash + 1);
		const int next = openat(dir_fd, dir.c_str(),
					O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (dir_fd != AT_FDCWD)
			close(dir_fd);
		if (next < 0)
			return false;
		dir_fd = next;
		std::string target(PATH_MAX, '\0');
		const ssize_t n = readlinkat(dir_fd, base.c_str(),
					     target.data(), target.size());
		if (n < 0 || static_cast<size_t>(n) >= target.size()) {
			if (n >= 0 || errno != EINVAL)
				break; // gone, or a link that cannot be read
			out_file.base = base;
			out_file.dir_fd =
				openat(dir_fd, ".",
				       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			out_file.dir_readable = out_file.dir_fd >= 0;
			if (out_file.dir_readable)
				close(dir_fd);
			else
				out_file.dir_fd = dir_fd;
			return true;
		}
		target.resize(static_cast<size_t>(n));
		at = target; // relative to the directory that holds the link
	}
	close(dir_fd);
	return false;
}

// Finds the named output's directory (dir_fd, or -1). A file with no name
// left (opened through /proc, or removed meanwhile) has none; nor has one
// whose directory the path leads to but cannot be looked into (a link of
// /proc to a file it shows by a path this process cannot reach), or whose
// path still leads to it while the directory found holds another file
// under that name (a link of /proc that shows a name the file no longer
// has, which another file took): opened again, the path would lead to the
// same file, and the lookup to the same other one, for ever. Where the
// lookup fails, or finds another file, because the path no longer leads to
// the file (moved aside, or replaced, since it was opened), it is marked
// moved or kept so: it is to be opened again, not written over where it
// went.
void open_directory(const std::string &path)
{
	struct stat st;
	out_file.dir_fd = -1;
	out_file.dir_readable = false;
	if (fstat(out_file.fd, &st) != 0 || st.st_nlink == 0)
		return;
	if (find_directory(path)) {
		if (still_there() || !still_named(out_file.fd, path))
			return;
		close(out_file.dir_fd);
		out_file.dir_fd = -1;
		out_file.dir_readable = false;
		return;
	}
	out_file.moved = fstat(out_file.fd, &st) != 0 ||
			 (st.st_nlink > 0 && !still_named(out_file.fd, path));
}

// Releases the locks and closes the files of the run, which are to be
// opened again.
void close_run_files(int input_fd)
{
	unlock_std_files();
	if (input_fd != 0)
		close(input_fd);
	if (out_file.named)
		close(out_file.fd);
	if (out_file.dir_fd >= 0)
		close(out_file.dir_fd);
	out_file.dir_fd = -1;
	out_file.named = false;
	out_file.settled = 1; // closed: nothing to undo
}

} // namespace

void unlock_std_files()
{
	for (int &fd : out_file.own_lock_fd)
		if (fd >= 0) {
			close(fd);
			fd = -1;
		}
}

bool same_regular_file(int a, int b)
{
	struct stat sa, sb;
	return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
	       S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
	       sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int open_output(const std::string &path, int input_fd)
{
	int fd = 1;
	struct stat st = {};
	if (!path.empty()) {
		fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (fd >= 0 && fstat(fd, &st) != 0) {
			close(fd);
			fd = -1;
		}
		if (fd < 0)
			return -1;
	} else if (fstat(fd, &st) != 0) {
		st = {};
	}
	out_file.settled = 0;
	out_file.named = !path.empty();
	out_file.regular = S_ISREG(st.st_mode);
	out_file.block_device = S_ISBLK(st.st_mode);
	out_file.had_name = st.st_nlink > 0;
	out_file.fd = fd;
	out_file.dev = st.st_dev;
	out_file.ino = st.st_ino;
	out_file.in_place = same_regular_file(input_fd, fd);
	// Standard output may be open for writing only.
	out_file.read_fd = out_file.named || !out_file.in_place ? fd : input_fd;
	out_file.moved = false;
	if (out_file.named && out_file.regular)
		open_directory(path);
	write_to(fd, out_file.named);
	return fd;
}

bool lock_run_files(const std::string &input_path, int input_fd)
{
	out_file.shared_by_caller = false;
	lock_order locks[2] = {
		lock_for(out_file.fd, LOCK_EX),
		lock_for(input_fd, out_file.in_place ? 0 : LOCK_SH)};
	// The run fails without waiting for a lock of its own.
	if (out_file.shared_by_caller)
		return true;
	// One order for every run, so that two runs never wait for each
	// other: one that reads x and writes y beside one that does the
	// opposite.
	if (std::make_pair(locks[1].dev, locks[1].ino) <
	    std::make_pair(locks[0].dev, locks[0].ino))
		std::swap(locks[0], locks[1]);
	// One file, whatever told it apart: locked once, exclusively, since
	// two locks on it would wait for each other.
	if (locks[0].op != 0 && locks[1].op != 0 &&
	    locks[0].dev == locks[1].dev && locks[0].ino == locks[1].ino)
		for (lock_order &l : locks)
			if (l.op == LOCK_SH)
				l.op = 0;
	for (const lock_order &l : locks)
		if (l.op != 0)
			lock(l.fd, l.op);
	// Another run may have replaced or removed a file meanwhile.
	const bool input_current =
		input_fd == 0 || still_named(input_fd, input_path);
	const bool output_current =
		!out_file.named ||
		(out_file.dir_fd >= 0 ? still_there() : !out_file.moved);
	if (input_current && output_current)
		return true;
	// A standard input that was the output cannot be opened again: the
	// text it reads is gone.
	if (input_fd == 0 && out_file.in_place)
		out_file.input_replaced = true;
	close_run_files(input_fd);
	return false;
}
