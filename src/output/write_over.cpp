// Writing the new text over the old file, where a new file in its place
// would change what it is: the space secured first, then the copy, the cut
// at the new end and the flush.
#include "output/state.h"

#include "io/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The blocks the copy and the comparison read into: off the stack, which
// may be small (ulimit -s), and shared, since the program has one thread.
char scratch[2][1 << 16];

// What the blocks past a file's end are secured with where there is no
// fallocate.
constexpr char zeros[4096] = {};

// Writes zeros from offset at up to end, where the file ends now.
bool write_zeros(int fd, off_t at, off_t end)
{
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
	char *const buf = scratch[0];
	if (lseek(out_file.fd, at, SEEK_SET) != at)
		return false;
	for (off_t done = 0; done < size;) {
		ssize_t n = pread(from, buf, sizeof scratch[0], done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 ||
		    !write_all(out_file.fd, buf, static_cast<size_t>(n)))
			return false;
		done += n;
	}
	return true;
}

} // namespace

// Reads both a block at a time.
bool holds_already(int from, off_t size, off_t at)
{
	if (file_size(out_file.fd) != at + size)
		return false;
	char *const a = scratch[0], *const b = scratch[1];
	for (off_t done = 0; done < size;) {
		const size_t n = static_cast<size_t>(
			std::min<off_t>(size - done, sizeof scratch[0]));
		if (pread(from, a, n, done) != static_cast<ssize_t>(n) ||
		    pread(out_file.read_fd, b, n, at + done) !=
			    static_cast<ssize_t>(n) ||
		    std::memcmp(a, b, n) != 0)
			return false;
		done += static_cast<off_t>(n);
	}
	return true;
}

// The file-size limit lets a file grow to end bytes. fallocate does not
// check it, so a write past it would be found only in the middle of the
// copy.
bool within_size_limit(off_t end)
{
	struct rlimit limit;
	return getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
	       limit.rlim_cur == RLIM_INFINITY ||
	       static_cast<rlim_t>(end) <= limit.rlim_cur;
}

// From the first byte of a named file, at the offset standard output had
// before the pass (its end when it appends). The file is then cut at the end
// of the new text (unless it appends) and flushed. Space is secured first; a
// kill, a power cut or a write error in the middle of it can still tear the
// file, except where the new text goes behind the old one (an append): a
// failed write is then cut off again, which gives back the old text exactly.
bool write_over_old_file(int from)
{
	const int to = out_file.fd;
	const off_t size = file_size(from);
	const off_t old_size = file_size(to);
	const int flags = fcntl(to, F_GETFL);
	const bool append = !out_file.named && flags >= 0 && (flags & O_APPEND);
	const off_t at = out_file.named ? 0
			 : append	? old_size
					: out_file.start;
	if (size < 0 || old_size < 0 || at < 0)
		return false;
	if (holds_already(from, size, at))
		return flushed(to);
	if (!within_size_limit(at + size)) {
		errno = EFBIG;
		return false;
	}
	// Space is secured only where old bytes are overwritten: behind the
	// old text a failed write is cut off again. (Zeros written there
	// where there is no fallocate would also land behind the text on a
	// descriptor that appends, whatever the offset.)
	if (at < old_size && !reserve(to, at, size))
		return false;
	out_file.written_over = true;
	if (copy_into_output(from, size, at) &&
	    (append || ftruncate(to, at + size) == 0) && flushed(to))
		return true;
	if (at >= old_size && ftruncate(to, old_size) == 0) {
		(void)flushed(to);
		out_file.written_over = false; // nothing of the old text changed
	}
	return false;
}
