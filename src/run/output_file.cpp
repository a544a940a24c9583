// The output file's life, from its opening to its end: in place or not,
// cut, removed or emptied. The characters themselves go through streams.cpp.
#include "run/output_file.h"

#include "run/run.h"
#include "run/streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file the new text finally goes to. Filled in by open_output and read
// by the signal handler, which may run at any moment of the pass.
struct output_file {
	bool named;    // -o gave a path; otherwise standard output
	bool regular;  // a regular file: cut at the end, undone on failure
	bool in_place; // the input too: the new text is held in spool
	int fd;	       // the named file's descriptor, or 1
	dev_t dev;     // fd's file, checked before it is removed
	ino_t ino;     // with dev
	std::string resolved; // where the path led, links followed, when opened
	int spool;	      // the held-aside new text, or -1
	volatile sig_atomic_t settled; // ended: a signal undoes nothing more
};

output_file out_file = {false, false, false, 1, 0, 0, "", -1, 0};
// Standard output is the input or the named output file.
bool stdout_is_run_file;

// The signals that end a run, as an interrupt from the terminal does.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t ending_signal_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : ending_signals)
		sigaddset(&set, sig);
	return set;
}

// Both descriptors name one regular file.
bool same_regular_file(int a, int b)
{
	struct stat sa, sb;
	return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
	       S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
	       sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The path, if it still leads to the file that was opened.
bool still_there()
{
	struct stat st;
	return !out_file.resolved.empty() &&
	       lstat(out_file.resolved.c_str(), &st) == 0 &&
	       st.st_dev == out_file.dev && st.st_ino == out_file.ino;
}

// Undoes a failed rewrite of a named regular output file that is not the
// input: empties the file that was opened, so that no partial text is left
// under any of its names, and removes it where the path (its links followed
// when it was opened) still leads to it. A file rewritten in place has not
// been touched; a device or a FIFO is never cut or removed. Safe in a signal
// handler.
void undo_output()
{
	if (!out_file.named || !out_file.regular || out_file.in_place)
		return;
	const bool there = still_there();
	if (out_file.fd >= 0)
		(void)!ftruncate(out_file.fd, 0);
	else if (there)
		(void)!truncate(out_file.resolved.c_str(), 0);
	if (there)
		unlink(out_file.resolved.c_str());
	out_file.settled = 1;
}

// A signal that ends the run: undo what the pass has written, then end by
// the same signal, so that whoever waits for the process sees it.
void end_by_signal(int sig)
{
	if (!out_file.settled)
		undo_output();
	signal(sig, SIG_DFL);
	raise(sig); // delivered when the handler returns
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
	struct stat st;
	if (len == 0)
		return true;
	if (fstat(fd, &st) != 0)
		return false;
	if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, len) == 0)
		return true;
	if (errno != EOPNOTSUPP)
		return false;
	if (write_zeros(fd, st.st_size, from + len))
		return true;
	(void)!ftruncate(fd, st.st_size);
	return false;
}

// Writes the held-aside new text over its file: from the first byte of a
// named file, which is then cut at the end of the new text; at the offset
// of standard output (its end when it appends), which keeps whatever stands
// behind, as the shell's redirection asks.
bool write_back()
{
	const int to = out_file.fd;
	const off_t size = lseek(out_file.spool, 0, SEEK_CUR);
	off_t at = 0;
	if (!out_file.named) {
		struct stat st;
		const int flags = fcntl(to, F_GETFL);
		at = flags >= 0 && (flags & O_APPEND) && fstat(to, &st) == 0
			     ? st.st_size
			     : lseek(to, 0, SEEK_CUR);
	}
	if (size < 0 || at < 0 || !reserve(to, at, size) ||
	    lseek(to, at, SEEK_SET) != at)
		return false;
	char buf[1 << 16];
	for (off_t done = 0; done < size;) {
		ssize_t n = pread(out_file.spool, buf, sizeof buf, done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 || !write_all(to, buf, static_cast<size_t>(n)))
			return false;
		done += n;
	}
	return !out_file.named || ftruncate(to, size) == 0;
}

// Cuts a named regular file at the end of the new text.
bool cut_at_end()
{
	if (!out_file.named || !out_file.regular)
		return true;
	off_t end = lseek(out_file.fd, 0, SEEK_CUR);
	return end >= 0 && ftruncate(out_file.fd, end) == 0;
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

// Waits for an exclusive lock on fd, so that runs on one file take turns.
// Where the filesystem gives no lock (ENOLCK), the run goes on without one.
void lock(int fd)
{
	while (flock(fd, LOCK_EX) != 0 && errno == EINTR)
		;
}

} // namespace

void open_output(const std::string &path, int input_fd)
{
	int fd = 1;
	struct stat st;
	if (!path.empty()) {
		fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (fd < 0 || fstat(fd, &st) != 0)
			fatal(format_message(open_output_format, path.c_str()));
		if (char *resolved = realpath(path.c_str(), nullptr)) {
			out_file.resolved = resolved;
			std::free(resolved);
		}
	} else if (fstat(fd, &st) != 0) {
		st = {};
	}
	out_file.named = !path.empty();
	out_file.regular = S_ISREG(st.st_mode);
	out_file.fd = fd;
	out_file.dev = st.st_dev;
	out_file.ino = st.st_ino;
	out_file.in_place = same_regular_file(input_fd, fd);
	stdout_is_run_file = same_regular_file(1, input_fd) ||
			     (out_file.named && same_regular_file(1, fd));
	if (out_file.regular && (out_file.named || out_file.in_place))
		lock(fd);
	write_to(fd, out_file.named);
}

bool start_output()
{
	if (out_file.in_place) {
		out_file.spool = make_spool();
		if (out_file.spool < 0)
			return false;
		redirect_output(out_file.spool);
	}
	struct sigaction sa = {};
	sa.sa_handler = end_by_signal;
	sa.sa_mask = ending_signal_set();
	sa.sa_flags = SA_RESTART;
	for (int sig : ending_signals) {
		struct sigaction old;
		// A signal ignored when the run began stays ignored (nohup).
		if (sigaction(sig, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaction(sig, &sa, nullptr);
	}
	return true;
}

int finish_output(int ok)
{
	const sigset_t held = ending_signal_set();
	sigset_t before;
	sigprocmask(SIG_BLOCK, &held, &before);
	ok = flush_output() && ok;
	if (ok)
		ok = out_file.in_place ? write_back() : cut_at_end();
	if (out_file.spool >= 0)
		close(out_file.spool);
	if (!ok)
		undo_output();
	if (out_file.named && close(out_file.fd) != 0 && ok) {
		ok = 0; // a write that failed late, as over NFS
		out_file.fd = -1;
		undo_output();
	}
	out_file.settled = 1;
	sigprocmask(SIG_SETMASK, &before, nullptr);
	return ok;
}

bool standard_output_is_run_file()
{
	return stdout_is_run_file;
}
