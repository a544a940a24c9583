// Opening the output, finding the directory that holds it, and locking the
// files of the run in one order, again after another run replaced one.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// A file of the run to lock.
struct lock_order {
	int fd;
	int op;
	dev_t dev;
	ino_t ino;
};

// A lock on fd's file where it is regular: an empty op otherwise.
lock_order lock_for(int fd, int op)
{
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		return {fd, 0, 0, 0};
	return {fd, op, st.st_dev, st.st_ino};
}

// Opens the directory that holds the named output and keeps it: the new
// file is made there, the old one replaced or removed there, whatever
// becomes of the path meanwhile. The path is taken as given, relative where
// it is, so that no length limit of an absolute path stands in the way, and
// a symbolic link in its last part is followed (up to 40 of them, as the
// system does), so that the file the link leads to is the one replaced.
// Where the directory cannot be found there is none (dir_fd -1); where it
// cannot be read, it is kept only to remove the file, not to replace it.
void open_directory(const std::string &path)
{
	struct stat st;
	out_file.dir_fd = -1;
	out_file.dir_readable = false;
	// A file with no name left (opened through /proc) has no directory.
	if (fstat(out_file.fd, &st) != 0 || st.st_nlink == 0)
		return;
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
			return;
		dir_fd = next;
		std::string target(PATH_MAX, '\0');
		const ssize_t n = readlinkat(dir_fd, base.c_str(), target.data(),
					     target.size());
		if (n < 0 || static_cast<size_t>(n) >= target.size()) {
			if (n >= 0 || errno != EINVAL)
				break; // a link that cannot be read
			out_file.base = base;
			out_file.dir_fd = openat(dir_fd, ".",
						 O_RDONLY | O_DIRECTORY |
							 O_CLOEXEC);
			out_file.dir_readable = out_file.dir_fd >= 0;
			if (out_file.dir_readable)
				close(dir_fd);
			else
				out_file.dir_fd = dir_fd;
			return;
		}
		target.resize(static_cast<size_t>(n));
		at = target; // relative to the directory that holds the link
	}
	close(dir_fd);
}

// Releases the locks and closes the files of the run, which are to be
// opened again.
void close_run_files(int input_fd)
{
	for (int fd = 0; fd < 2; ++fd)
		if (out_file.locked_std[fd]) {
			flock(fd, LOCK_UN);
			out_file.locked_std[fd] = false;
		}
	if (input_fd != 0)
		close(input_fd);
	if (out_file.named)
		close(out_file.fd);
	if (out_file.dir_fd >= 0)
		close(out_file.dir_fd);
	out_file.dir_fd = -1;
	out_file.named = false;
}

} // namespace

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
	if (out_file.named && out_file.regular)
		open_directory(path);
	write_to(fd, out_file.named);
	return fd;
}

bool lock_run_files(const std::string &input_path, int input_fd)
{
	lock_order locks[2] = {
		lock_for(out_file.fd, LOCK_EX),
		lock_for(input_fd, out_file.in_place ? 0 : LOCK_SH)};
	// One order for every run, so that two runs never wait for each
	// other: one that reads x and writes y beside one that does the
	// opposite.
	if (std::make_pair(locks[1].dev, locks[1].ino) <
	    std::make_pair(locks[0].dev, locks[0].ino))
		std::swap(locks[0], locks[1]);
	for (const lock_order &l : locks) {
		if (l.op == 0)
			continue;
		lock(l.fd, l.op);
		if (l.fd < 2)
			out_file.locked_std[l.fd] = true;
	}
	// Another run may have replaced or removed a file meanwhile.
	const bool input_current =
		input_fd == 0 || still_named(input_fd, input_path);
	const bool output_current =
		!out_file.named || out_file.dir_fd < 0 || still_there();
	if (input_current && output_current)
		return true;
	// A standard input that was the output cannot be opened again: the
	// text it reads is gone.
	if (input_fd == 0 && out_file.in_place)
		out_file.input_replaced = true;
	close_run_files(input_fd);
	return false;
}
