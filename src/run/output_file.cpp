// The output file's life, from its opening to its commit or its undoing.
// The characters themselves go through io/streams.
#include "run/output_file.h"

#include "io/streams.h"
#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {

// Where the new text goes while the pass writes it.
enum destination {
	STRAIGHT,    // the output's own descriptor
	REPLACEMENT, // a new file beside the old one, renamed over it
	HELD_ASIDE,  // a copy in $TMPDIR, written over the old file
};

// The output, from its opening to its end. Filled in before the pass and
// read by the signal handler, which may run at any moment of it.
struct output_file {
	bool named = false;    // -o gave a path; otherwise standard output
	bool regular = false;  // a regular file
	bool in_place = false; // the input too
	int fd = 1;	       // the named file's descriptor, or 1
	int read_fd = 1;       // where the old text can be read: fd, or the
			       // input when standard output (perhaps
			       // write-only) is the input
	dev_t dev = 0;	       // fd's file, checked before it is removed
	ino_t ino = 0;	       // with dev
	std::string base;      // its name in its directory, links followed
	int dir_fd = -1;       // that directory, as it was when the file was
			       // opened: it holds base, or -1
	bool dir_readable = false;   // dir_fd can be flushed (not O_PATH)
	bool input_replaced = false; // standard input was the output, which
				     // another run replaced meanwhile
	destination dest = STRAIGHT; // where the new text goes
	int new_fd = -1;	     // the file that holds the new text, or -1
	char new_name[48] = {};	     // its name in dir_fd while it has one
	bool started = false;	     // the pass has begun: a failure undoes
	bool written_over = false;   // the old file's bytes were overwritten
	bool committed = false;	     // the new text took the old one's place
	bool locked_std[2] = {};     // standard input or output locked here
	volatile sig_atomic_t settled = 0; // ended: a signal undoes no more
};

output_file out_file;

// The signals that end a process by default and can be caught. SIGPIPE keeps
// its default: a reader that has gone away ends the run at once.
sigset_t ending_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig :
	     {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
	      SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT})
		sigaddset(&set, sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		sigaddset(&set, sig);
	return set;
}

// The output's directory still holds the file that was opened, under its
// name. Safe in a signal handler.
bool still_there()
{
	struct stat st;
	return out_file.dir_fd >= 0 &&
	       fstatat(out_file.dir_fd, out_file.base.c_str(), &st,
		       AT_SYMLINK_NOFOLLOW) == 0 &&
	       st.st_dev == out_file.dev && st.st_ino == out_file.ino;
}

// Undoes a failed rewrite, as far as it is not committed: removes a new
// file that has a name, and removes a named regular output that is not the
// input, where its directory (as it was when the file was opened) still
// holds it. Such a file has not been written, unless it was being written over:
// it is then emptied first, so that no partial text is left under any of its
// names. A device or a FIFO is never removed. Safe in a signal handler.
void undo_output()
{
	if (out_file.new_name[0] != '\0') {
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
		out_file.new_name[0] = '\0';
	}
	if (out_file.started && out_file.named && out_file.regular &&
	    !out_file.in_place && !out_file.committed) {
		if (out_file.written_over)
			(void)!ftruncate(out_file.fd, 0);
		if (still_there())
			unlinkat(out_file.dir_fd, out_file.base.c_str(), 0);
	}
	out_file.settled = 1;
}

// A signal that ends the run: undo what the pass has done, then end by the
// same signal, so that whoever waits for the process sees it.
void end_by_signal(int sig)
{
	if (!out_file.settled)
		undo_output();
	signal(sig, SIG_DFL);
	raise(sig); // delivered when the handler returns
}

// A flush that the filesystem cannot do (EINVAL) has nothing to flush.
bool flushed(int fd)
{
	return fsync(fd) == 0 || errno == EINVAL;
}

// The size of fd's file, or -1.
off_t file_size(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// The output file, from offset at, holds exactly the size bytes of file
// from, and nothing behind them. Reads both a block at a time.
bool holds_already(int from, off_t size, off_t at)
{
	if (file_size(out_file.fd) != at + size)
		return false;
	char a[1 << 16], b[1 << 16];
	for (off_t done = 0; done < size;) {
		const size_t n = static_cast<size_t>(
			std::min<off_t>(size - done, sizeof a));
		if (pread(from, a, n, done) != static_cast<ssize_t>(n) ||
		    pread(out_file.read_fd, b, n, at + done) !=
			    static_cast<ssize_t>(n) ||
		    std::memcmp(a, b, n) != 0)
			return false;
		done += static_cast<off_t>(n);
	}
	return true;
}

// Writes zeros from offset at up to end, where the file ends now.
bool write_zeros(int fd, off_t at, off_t end)
{
	static const char zeros[4096] = {};
	while (at < end) {
		const size_t n = static_cast<size_t>(
			std::min<off_t>(end - at, sizeof zeros));
		ssize_t w = pwrite(fd, zeros, n, at);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		at += w;
	}
	return true;
}

// Secures the space for len bytes from offset from before a byte of the file
// is overwritten, so that a full disk is found while the file is as it was.
// Where the filesystem has no fallocate (ext2, vfat, NFS), the blocks past
// the old end are written instead, and cut off again when that fails; the
// blocks of the old text are taken to be there already.
bool reserve(int fd, off_t from, off_t len)
{
	const off_t size = file_size(fd);
	if (len == 0)
		return true;
	if (size < 0)
		return false;
	if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, len) == 0)
		return true;
	if (errno != EOPNOTSUPP)
		return false;
	if (write_zeros(fd, size, from + len))
		return true;
	(void)!ftruncate(fd, size);
	return false;
}

// Copies the size bytes of file from into the output file at offset at.
bool copy_into_output(int from, off_t size, off_t at)
{
	char buf[1 << 16];
	if (lseek(out_file.fd, at, SEEK_SET) != at)
		return false;
	for (off_t done = 0; done < size;) {
		ssize_t n = pread(from, buf, sizeof buf, done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 ||
		    !write_all(out_file.fd, buf, static_cast<size_t>(n)))
			return false;
		done += n;
	}
	return true;
}

// Writes the new text in file from over the old file, where a replacement
// would change what the old file is: from the first byte of a named file,
// at the offset of standard output (its end when it appends). The file is
// then cut at the end of the new text (unless it appends) and flushed.
// Space is secured first; a kill, a power cut or a write error in the
// middle of it can still tear the file.
bool write_over_old_file(int from)
{
	const int to = out_file.fd;
	const off_t size = file_size(from);
	const int flags = fcntl(to, F_GETFL);
	const bool append = !out_file.named && flags >= 0 && (flags & O_APPEND);
	const off_t at = out_file.named ? 0
			 : append	? file_size(to)
					: lseek(to, 0, SEEK_CUR);
	if (size < 0 || at < 0)
		return false;
	if (holds_already(from, size, at))
		return flushed(to);
	if (!reserve(to, at, size))
		return false;
	out_file.written_over = true;
	return copy_into_output(from, size, at) &&
	       (append || ftruncate(to, at + size) == 0) && flushed(to);
}

// The names of the extended attributes of fd, each NUL-terminated; false
// when they cannot be read. A filesystem without them has none.
bool attribute_names(int fd, std::string *names)
{
	ssize_t n = flistxattr(fd, nullptr, 0);
	if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
		names->clear();
		return true;
	}
	if (n < 0)
		return false;
	names->assign(static_cast<size_t>(n), '\0');
	n = flistxattr(fd, names->data(), names->size());
	if (n < 0)
		return false;
	names->resize(static_cast<size_t>(n));
	return true;
}

// Gives file to every extended attribute of file from (ACLs, security labels,
// user attributes) and no other. Answers false when one cannot be given.
bool copy_attributes(int from, int to)
{
	std::string names, theirs, value;
	if (!attribute_names(from, &names) || !attribute_names(to, &theirs))
		return false;
	for (size_t i = 0; i < names.size(); i += std::strlen(&names[i]) + 1) {
		const char *name = &names[i];
		ssize_t n = fgetxattr(from, name, nullptr, 0);
		if (n < 0)
			return false;
		value.assign(static_cast<size_t>(n), '\0');
		n = fgetxattr(from, name, value.data(), value.size());
		if (n < 0 || fsetxattr(to, name, value.data(),
				       static_cast<size_t>(n), 0) != 0)
			return false;
	}
	for (size_t i = 0; i < theirs.size();
	     i += std::strlen(&theirs[i]) + 1) {
		const std::string_view name = &theirs[i];
		const std::string_view list(names.data(), names.size());
		const bool kept = list.find(std::string(name) + '\0') == 0 ||
				  list.find('\0' + std::string(name) + '\0') !=
					  std::string_view::npos;
		if (!kept && fremovexattr(to, &theirs[i]) != 0)
			return false;
	}
	return true;
}

// Gives the new file the old one's owner, group, mode and extended
// attributes. Answers false when the run may not (EPERM: another user's
// file) or the filesystem cannot (ENOTSUP).
bool give_old_attributes()
{
	struct stat st;
	return fstat(out_file.fd, &st) == 0 &&
	       fchown(out_file.new_fd, st.st_uid, st.st_gid) == 0 &&
	       fchmod(out_file.new_fd, st.st_mode & 07777) == 0 &&
	       copy_attributes(out_file.fd, out_file.new_fd);
}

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

// Commits the new file: the old one's owner and attributes, flushed, renamed
// over the old one, the directory flushed. Where the old file has been given
// a second name, its owner or attributes cannot be given, the new file cannot
// be named, or the old one may not be replaced (EBUSY: a mount point; EPERM:
// another user's file in a sticky directory), the new text is written over
// the old file instead. Once the rename is done the new text is
// in place for good, even when flushing the directory fails.
bool replace_old_file()
{
	const off_t size = file_size(out_file.new_fd);
	if (size < 0)
		return false;
	if (holds_already(out_file.new_fd, size, 0))
		return flushed(out_file.fd);
	// A second name given to the old file during the run, or an owner or
	// attributes that the new one cannot be given: a replacement would
	// change what the file is.
	struct stat st;
	if (fstat(out_file.fd, &st) != 0 || st.st_nlink != 1 ||
	    !give_old_attributes())
		return write_over_old_file(out_file.new_fd);
	if (!flushed(out_file.new_fd))
		return false;
	if (!name_new_file()) // no /proc, and no privilege to do without
		return (errno == ENOENT || errno == EPERM || errno == EACCES) &&
		       write_over_old_file(out_file.new_fd);
	if (renameat(out_file.dir_fd, out_file.new_name, out_file.dir_fd,
		     out_file.base.c_str()) != 0)
		return (errno == EBUSY || errno == EPERM || errno == EACCES) &&
		       write_over_old_file(out_file.new_fd);
	out_file.new_name[0] = '\0';
	out_file.committed = true;
	return flushed(out_file.dir_fd);
}

// Puts the new text where it belongs and flushes it. Standard output that
// is a regular file with no name left (another run replaced or removed it
// while this one waited for its lock) would take the new text nowhere.
bool commit()
{
	struct stat st;
	if (!out_file.named && out_file.regular &&
	    (fstat(out_file.fd, &st) != 0 || st.st_nlink == 0))
		return false;
	switch (out_file.dest) {
	case REPLACEMENT:
		return replace_old_file();
	case HELD_ASIDE:
		return write_over_old_file(out_file.new_fd);
	case STRAIGHT:
		break;
	}
	return !out_file.regular || flushed(out_file.fd);
}

// Closes what the run opened for its output. Answers false when closing
// standard output, or a file written over, reports a late write error (as
// NFS does). Standard output is closed only after a success: a failure may
// still have a message for it.
bool close_output(bool ok)
{
	if (out_file.new_name[0] != '\0') // written over the old file instead
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
	if (out_file.new_fd >= 0)
		close(out_file.new_fd);
	if (out_file.dir_fd >= 0)
		close(out_file.dir_fd);
	for (int fd = 0; fd < 2; ++fd)
		if (out_file.locked_std[fd])
			flock(fd, LOCK_UN);
	if (out_file.named)
		return close(out_file.fd) == 0 || !out_file.written_over;
	return !ok || close(1) == 0;
}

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

// Gives the new file, still empty, the old one's inode flags that its owner
// may set (chattr: no dump, no access time, synchronous, no copy-on-write,
// compression), since a replacement would drop them; no copy-on-write can be
// set only on an empty file. Answers false when they cannot be given.
bool carry_inode_flags()
{
	constexpr int carried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL |
				FS_NOCOW_FL | FS_COMPR_FL | FS_NOCOMP_FL;
	int old_flags = 0, new_flags = 0;
	if (ioctl(out_file.fd, FS_IOC_GETFLAGS, &old_flags) != 0)
		return true; // a filesystem without them
	if (ioctl(out_file.new_fd, FS_IOC_GETFLAGS, &new_flags) != 0)
		return (old_flags & carried) == 0;
	if ((old_flags & carried) == (new_flags & carried))
		return true;
	new_flags = (new_flags & ~carried) | (old_flags & carried);
	return ioctl(out_file.new_fd, FS_IOC_SETFLAGS, &new_flags) == 0;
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

// Opens the directory that holds the named output, its links followed, and
// keeps it: the new file is made there, the old one replaced or removed
// there, whatever becomes of the path meanwhile. Where the path cannot be
// resolved there is none (dir_fd -1); where it cannot be read, it is kept
// only to remove the file, not to replace it.
void open_directory(const std::string &path)
{
	struct stat st;
	out_file.dir_fd = -1;
	out_file.dir_readable = false;
	// A file with no name left (opened through /proc) has no directory.
	if (fstat(out_file.fd, &st) != 0 || st.st_nlink == 0)
		return;
	char *resolved = realpath(path.c_str(), nullptr);
	if (resolved == nullptr)
		return;
	const std::string full = resolved;
	std::free(resolved);
	const size_t slash = full.rfind('/');
	out_file.base = full.substr(slash + 1);
	const std::string dir = full.substr(0, std::max<size_t>(slash, 1));
	out_file.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	out_file.dir_readable = out_file.dir_fd >= 0;
	if (out_file.dir_fd < 0)
		out_file.dir_fd =
			open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
		if (fd < 0 || fstat(fd, &st) != 0)
			fatal(format_message(open_output_format, path.c_str()));
	} else if (fstat(fd, &st) != 0) {
		st = {};
	}
	out_file.named = !path.empty();
	out_file.regular = S_ISREG(st.st_mode);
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

bool make_new_file()
{
	if (out_file.input_replaced)
		return false;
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
		if (out_file.new_fd < 0)
			return false;
	}
	if (out_file.dest != STRAIGHT)
		write_to(out_file.new_fd, out_file.named);
	out_file.started = true;
	return true;
}

void catch_ending_signals()
{
	const sigset_t ending = ending_signal_set();
	struct sigaction sa = {};
	sa.sa_handler = end_by_signal;
	sa.sa_mask = ending;
	sa.sa_flags = SA_RESTART;
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction old;
		// A signal ignored when the run began stays ignored (nohup).
		if (sigismember(&ending, sig) == 1 &&
		    sigaction(sig, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaction(sig, &sa, nullptr);
	}
	signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails (EFBIG)
}

int finish_output(int ok)
{
	const sigset_t held = ending_signal_set();
	sigset_t before;
	sigprocmask(SIG_BLOCK, &held, &before);
	ok = flush_output() && ok;
	if (ok)
		ok = commit();
	if (!ok)
		undo_output();
	ok = close_output(ok) && ok;
	out_file.settled = 1;
	sigprocmask(SIG_SETMASK, &before, nullptr);
	return ok;
}

void abandon_output()
{
	if (!out_file.settled)
		finish_output(0);
}
