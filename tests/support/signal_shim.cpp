// A preload shim for the fault tests: it raises the signal numbered
// $SHIM_SIGNAL at the run's first call of $SHIM_SIGNAL_CALL (write, the
// default, fsync, renameat: the rename, by renameat or renameat2, or
// readlinkat), then makes the call; or, for openat, just after the first
// call that made a file (O_CREAT or O_TMPFILE) has made it. SIGSTOP there
// holds the run at that moment until the test, having changed the files,
// sends SIGCONT.
// A write counts only into the file named by $SHIM_SIGNAL_FILE or, where
// that is empty, into any regular file on a descriptor above the standard
// ones. A signal sent from outside cannot hit that moment every time; this
// does. With $SHIM_FAULT set, the process faults there instead, for real:
// an illegal instruction, which the kernel answers with SIGILL.
//
// Two more switches make a filesystem of another kind: with $SHIM_NO_TMPFILE
// set, opening an unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on a
// filesystem without them (with $SHIM_TMPFILE_ERRNO set to an error number,
// it fails with that error instead: 21, EISDIR, is what a kernel older than
// unnamed files answers); with $SHIM_PAUSE_MS set, each call that gives a
// file its owner, mode or extended attributes, and each flush, is followed
// by a pause of that many milliseconds (a busy disk), so that another
// process can look at the files, or change them, between the calls.
//
// One plays another program at the worst moment: with $SHIM_SAVE_OVER set
// to a path, the run's first rename is preceded by a save of that file as
// an editor makes it: a new file beside it, holding "saved by another
// program", renamed over it; with $SHIM_SAVE_AGAIN set too, the second
// rename is preceded by a second save, holding "saved again by another
// program" (two saves, one on the other's heels).
//
// Two more make known beforehand what a run cannot know: with
// $SHIM_FIXED_RANDOM set, getrandom answers zeros, so that the random names
// a run picks are the same in every run; with $SHIM_NO_SETFLAGS set, giving
// a file inode flags (FS_IOC_SETFLAGS) fails with EOPNOTSUPP, as on a
// filesystem that has not the flags asked for.
// The shim defines functions of the C library's own, which a fortified
// build's headers define inline in their place (readlinkat, under clang).
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace {

bool raised;

bool is_signal_file(int fd)
{
	const char *path = std::getenv("SHIM_SIGNAL_FILE");
	struct stat a, b;
	if (fstat(fd, &a) != 0)
		return false;
	if (path == nullptr || *path == '\0')
		return fd > 2 && S_ISREG(a.st_mode);
	return stat(path, &b) == 0 && a.st_dev == b.st_dev &&
	       a.st_ino == b.st_ino;
}

// Raises the signal once, at the first call of name that counts.
void raise_at(const char *name, bool counts)
{
	const char *call = std::getenv("SHIM_SIGNAL_CALL");
	if (raised || !counts ||
	    std::strcmp(call != nullptr ? call : "write", name) != 0)
		return;
	raised = true;
	const char *fault = std::getenv("SHIM_FAULT");
	if (fault != nullptr && *fault != '\0')
		__builtin_trap();
	if (const char *sig = std::getenv("SHIM_SIGNAL"))
		// Straight through the system call: the C library's raise
		// refuses the signals it keeps for itself (32 and 33).
		syscall(SYS_tgkill, getpid(), gettid(), std::atoi(sig));
}

// The flags of an open call that makes a file.
bool makes_file(int flags)
{
	return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Answers fd, the result of an openat with flags, after raising the signal
// where that openat made a file; errno is kept.
int opened(int fd, int flags)
{
	const int saved = errno;
	raise_at("openat", fd >= 0 && makes_file(flags));
	errno = saved;
	return fd;
}

template <typename F> F real(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// An unnamed file is refused where $SHIM_NO_TMPFILE is set, with the error
// $SHIM_TMPFILE_ERRNO where that is set.
bool refused(int flags)
{
	const char *no = std::getenv("SHIM_NO_TMPFILE");
	if (no == nullptr || *no == '\0' || (flags & O_TMPFILE) != O_TMPFILE)
		return false;
	const char *error = std::getenv("SHIM_TMPFILE_ERRNO");
	errno = error != nullptr && *error != '\0' ? std::atoi(error)
						   : EOPNOTSUPP;
	return true;
}

// The mode argument of an open call, where its flags ask for one.
mode_t mode_of(int flags, va_list args)
{
	return makes_file(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Answers result after the pause $SHIM_PAUSE_MS asks for.
int paused(int result)
{
	const char *ms = std::getenv("SHIM_PAUSE_MS");
	if (ms != nullptr && *ms != '\0') {
		const long n = std::atol(ms);
		const timespec t = {n / 1000, n % 1000 * 1000000};
		nanosleep(&t, nullptr);
	}
	return result;
}

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	static const auto real_write =
		real<ssize_t (*)(int, const void *, size_t)>("write");
	raise_at("write", is_signal_file(fd));
	return real_write(fd, buf, n);
}

extern "C" int fsync(int fd)
{
	static const auto real_fsync = real<int (*)(int)>("fsync");
	raise_at("fsync", true);
	return paused(real_fsync(fd));
}

namespace {

// What the shim does at the run's rename, before it is made.
void at_rename()
{
	static int saves;
	const char *path = std::getenv("SHIM_SAVE_OVER");
	const int wanted = std::getenv("SHIM_SAVE_AGAIN") != nullptr ? 2 : 1;
	if (saves < wanted && path != nullptr && *path != '\0') {
		static const auto real_write =
			real<ssize_t (*)(int, const void *, size_t)>("write");
		const std::string text =
			saves++ == 0 ? "saved by another program\n"
				     : "saved again by another program\n";
		const std::string beside = std::string(path) + ".saving";
		const int fd =
			::open(beside.c_str(),
			       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd >= 0) {
			(void)!real_write(fd, text.data(), text.size());
			close(fd);
			rename(beside.c_str(), path);
		}
	}
	raise_at("renameat", true);
}

} // namespace

extern "C" int renameat(int from_dir, const char *from, int to_dir,
			const char *to)
{
	static const auto real_renameat =
		real<int (*)(int, const char *, int, const char *)>("renameat");
	at_rename();
	return real_renameat(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir,
			 const char *to, unsigned int flags)
{
	static const auto real_renameat2 =
		real<int (*)(int, const char *, int, const char *,
			     unsigned int)>("renameat2");
	at_rename();
	return real_renameat2(from_dir, from, to_dir, to, flags);
}

extern "C" ssize_t readlinkat(int dir, const char *path, char *buf, size_t n)
{
	static const auto real_readlinkat =
		real<ssize_t (*)(int, const char *, char *, size_t)>(
			"readlinkat");
	raise_at("readlinkat", true);
	return real_readlinkat(dir, path, buf, n);
}

// The same, where a fortified build checks the buffer's size.
extern "C" ssize_t __readlinkat_chk(int dir, const char *path, char *buf,
				    size_t n, size_t room)
{
	static const auto real_readlinkat_chk =
		real<ssize_t (*)(int, const char *, char *, size_t, size_t)>(
			"__readlinkat_chk");
	raise_at("readlinkat", true);
	return real_readlinkat_chk(dir, path, buf, n, room);
}

extern "C" int open(const char *path, int flags, ...)
{
	static const auto real_open =
		real<int (*)(const char *, int, ...)>("open");
	va_list args;
	va_start(args, flags);
	const mode_t mode = mode_of(flags, args);
	va_end(args);
	return refused(flags) ? -1 : real_open(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
	static const auto real_open =
		real<int (*)(const char *, int, ...)>("open64");
	va_list args;
	va_start(args, flags);
	const mode_t mode = mode_of(flags, args);
	va_end(args);
	return refused(flags) ? -1 : real_open(path, flags, mode);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
	static const auto real_openat =
		real<int (*)(int, const char *, int, ...)>("openat");
	va_list args;
	va_start(args, flags);
	const mode_t mode = mode_of(flags, args);
	va_end(args);
	return refused(flags)
		       ? -1
		       : opened(real_openat(dir, path, flags, mode), flags);
}

extern "C" int openat64(int dir, const char *path, int flags, ...)
{
	static const auto real_openat =
		real<int (*)(int, const char *, int, ...)>("openat64");
	va_list args;
	va_start(args, flags);
	const mode_t mode = mode_of(flags, args);
	va_end(args);
	return refused(flags)
		       ? -1
		       : opened(real_openat(dir, path, flags, mode), flags);
}

extern "C" int fchown(int fd, uid_t uid, gid_t gid)
{
	static const auto real_fchown =
		real<int (*)(int, uid_t, gid_t)>("fchown");
	return paused(real_fchown(fd, uid, gid));
}

extern "C" int fchmod(int fd, mode_t mode)
{
	static const auto real_fchmod = real<int (*)(int, mode_t)>("fchmod");
	return paused(real_fchmod(fd, mode));
}

extern "C" int fsetxattr(int fd, const char *name, const void *value,
			 size_t size, int flags)
{
	static const auto real_fsetxattr =
		real<int (*)(int, const char *, const void *, size_t, int)>(
			"fsetxattr");
	return paused(real_fsetxattr(fd, name, value, size, flags));
}

extern "C" int fremovexattr(int fd, const char *name)
{
	static const auto real_fremovexattr =
		real<int (*)(int, const char *)>("fremovexattr");
	return paused(real_fremovexattr(fd, name));
}

extern "C" ssize_t getrandom(void *buf, size_t n, unsigned int flags)
{
	static const auto real_getrandom =
		real<ssize_t (*)(void *, size_t, unsigned int)>("getrandom");
	const char *fixed = std::getenv("SHIM_FIXED_RANDOM");
	if (fixed == nullptr || *fixed == '\0')
		return real_getrandom(buf, n, flags);
	std::memset(buf, 0, n);
	return static_cast<ssize_t>(n);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
	static const auto real_ioctl =
		real<int (*)(int, unsigned long, ...)>("ioctl");
	va_list args;
	va_start(args, request);
	void *arg = va_arg(args, void *);
	va_end(args);
	const char *no = std::getenv("SHIM_NO_SETFLAGS");
	if (request == FS_IOC_SETFLAGS && no != nullptr && *no != '\0') {
		errno = EOPNOTSUPP;
		return -1;
	}
	return real_ioctl(fd, request, arg);
}
