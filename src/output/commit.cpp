// The commit: the new text put where it belongs and flushed, the files of
// the output closed, or the rewrite undone.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

// The ending signals are held while the new text goes into a regular file
// and is committed there, the write over a hard-linked file included: one
// that comes meanwhile ends the run once the file is old or new again. The
// last write to a pipe, a terminal or a device is not held: it can wait
// for a reader for ever, and a signal must still end it.
int finish_output(int ok)
{
	const bool hold = out_file.dest != STRAIGHT || out_file.regular;
	const sigset_t before = hold ? hold_ending_signals() : sigset_t{};
	ok = flush_output() && ok;
	if (ok)
		ok = commit();
	if (!ok)
		undo_output();
	ok = close_output(ok) && ok;
	out_file.settled = 1;
	if (hold)
		release_ending_signals(before);
	return ok;
}

void abandon_output()
{
	if (!out_file.settled)
		finish_output(0);
}
