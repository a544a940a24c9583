// The commit: the new text put where it belongs and flushed, the files of
// the output closed, or the rewrite undone.
#include "output/output.h"
#include "output/state.h"

#include "io/streams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The old file has a name besides the one this run replaces: one given
// during the run, which a replacement would split from the new text.
bool has_other_names(nlink_t replaced)
{
	struct stat st;
	return fstat(out_file.fd, &st) != 0 || st.st_nlink > replaced;
}

// Removes the name that the run made in the output's directory, if any: the
// new file's, or the old file's once the two were swapped. Answers false
// when it cannot be removed (the directory was made append-only or
// immutable during the run): a run that left it would keep a whole copy of
// a text beside the file, so it fails instead.
bool drop_own_name()
{
	if (out_file.new_name[0] == '\0')
		return true;
	if (unlinkat(out_file.dir_fd, out_file.new_name, 0) != 0)
		return false;
	out_file.new_name[0] = '\0';
	return true;
}

// Writes the new text over the old file instead of replacing it; the new
// file's name goes first, and where it cannot, the old file is left as it
// was.
bool write_over_instead()
{
	return drop_own_name() && write_over_old_file(out_file.new_fd);
}

// How the named new file's move into the old one's place ended.
enum class move_result {
	MOVED,	 // in place; the old file may still have the new file's name
	LEFT,	 // the old file had left its name: nothing moved
	REFUSED, // the filesystem refused (errno set): nothing moved
};

// Swaps the new file's name and the old one's in one step.
bool swap_names()
{
	return renameat2(out_file.dir_fd, out_file.new_name, out_file.dir_fd,
			 out_file.base.c_str(), RENAME_EXCHANGE) == 0;
}

// The output's directory holds the new file under name.
bool names_new_file(const char *name)
{
	struct stat mine, st;
	return fstat(out_file.new_fd, &mine) == 0 &&
	       fstatat(out_file.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	       st.st_dev == mine.st_dev && st.st_ino == mine.st_ino;
}

// Puts the named new file in the old one's place. Where the filesystem can
// swap two names in one step (RENAME_EXCHANGE), it does, and then looks at
// what it took out: the file the run opened, which now has the new file's
// name (the caller removes it); or a file that another program saved at the
// name just before, which is swapped back. Where yet another save came
// between the two swaps, the swap back takes that one out in place of the
// new file (which the save left without a name): it keeps the new file's
// name, and is not removed as the new file would be. A swap back that
// fails is made by a plain rename of the save over the new file. Where the
// filesystem cannot swap (EINVAL: vfat, NFS, and an older kernel as the C
// library reports it; ENOSYS: the same, from a C library that passes it
// on), the old file is looked for under its name and the new one renamed
// over it, which leaves the moment between the two unwatched.
move_result move_into_place()
{
	if (swap_names()) {
		out_file.committed = true;
		if (names_old_file(out_file.new_name))
			return move_result::MOVED;
		if (swap_names()) {
			out_file.committed = false;
		} else if (renameat(out_file.dir_fd, out_file.new_name,
				    out_file.dir_fd,
				    out_file.base.c_str()) == 0) {
			// The save back under its name, over the new file.
			out_file.committed = false;
			out_file.new_name[0] = '\0';
			return move_result::LEFT;
		}
		// Another program's file keeps the new file's name.
		if (!names_new_file(out_file.new_name))
			out_file.new_name[0] = '\0';
		return move_result::LEFT;
	}
	if (errno == ENOENT)
		return move_result::LEFT;
	if (errno != EINVAL && errno != ENOSYS)
		return move_result::REFUSED;
	if (!still_there())
		return move_result::LEFT;
	if (renameat(out_file.dir_fd, out_file.new_name, out_file.dir_fd,
		     out_file.base.c_str()) != 0)
		return move_result::REFUSED;
	out_file.new_name[0] = '\0';
	out_file.committed = true;
	return move_result::MOVED;
}

// Commits the new file, where the output's directory still holds the old
// one under its name (a file moved aside or replaced by another save during
// the run is neither replaced nor written over: the run fails). The steps:
// the old one's owner and attributes; a name; the flush (after the naming,
// so that the disk holds the link count too: a filesystem without a journal
// would otherwise keep an entry that leads to an inode counted unused); the
// move into the old one's place; the removal of the old file's last name
// where the move swapped the two; the flush of the directory. Where the old
// file has been given a second name, its owner or attributes cannot be
// given, the directory no longer lets a name in it be removed or replaced
// (made append-only or immutable during the run: read again right before
// the naming), the new file cannot be named, or the old one may not be
// replaced (EBUSY: a mount point; EPERM: another user's file in a sticky
// directory), the new text is written over the old file instead. Once the
// move is done the new text is in place for good, even when removing the
// old file's name or flushing the directory fails (the run fails all the
// same); a name given to the old file at the last moment is written over
// too, so that every name shows the new text.
bool replace_old_file()
{
	const off_t size = file_size(out_file.new_fd);
	if (size < 0)
		return false;
	if (holds_already(out_file.new_fd, size, 0))
		return drop_own_name() && flushed(out_file.fd);
	if (!still_there()) // moved aside, or replaced by another save
		return false;
	if (has_other_names(1) || !give_old_attributes() ||
	    directory_keeps_names())
		return write_over_instead();
	if (!name_new_file()) // no /proc and no privilege, or no free name
		return (errno == ENOENT || errno == EPERM || errno == EACCES ||
			errno == EEXIST) &&
		       write_over_old_file(out_file.new_fd);
	if (!flushed(out_file.new_fd))
		return false;
	if (has_other_names(1))
		return write_over_instead();
	switch (move_into_place()) {
	case move_result::LEFT:
		return false;
	case move_result::REFUSED:
		return (errno == EBUSY || errno == EPERM || errno == EACCES) &&
		       write_over_instead();
	case move_result::MOVED:
		break;
	}
	const bool old_name_gone = drop_own_name();
	const bool in_place_for_good = flushed(out_file.dir_fd);
	return old_name_gone &&
	       (!has_other_names(0) || write_over_old_file(out_file.new_fd)) &&
	       in_place_for_good;
}

// Puts the new text where it belongs and flushes it. A regular output that
// had a name when the run opened it, but has none left (another run
// replaced or removed it while this one waited for its lock, or it was
// removed during the run), would take the new text nowhere; one that has
// left the name it had in its directory (moved aside, or replaced by
// another save) is written neither where it went nor over what took its
// place. A block device
// is flushed too.
bool commit()
{
	struct stat st;
	if (out_file.regular && out_file.had_name &&
	    (fstat(out_file.fd, &st) != 0 || st.st_nlink == 0))
		return false;
	switch (out_file.dest) {
	case REPLACEMENT:
		return replace_old_file();
	case HELD_ASIDE: // a named file moved aside or replaced is not
			 // written over where it went
		return (out_file.dir_fd < 0 || still_there()) &&
		       write_over_old_file(out_file.new_fd);
	case STRAIGHT:
		break;
	}
	return !(out_file.regular || out_file.block_device) ||
	       flushed(out_file.fd);
}

// Closes what the run opened for its output. Answers false when closing
// standard output, or a named output that was written (straight, or over
// the old file), reports a late write error (as NFS does). Standard output
// is closed only after a success: a failure may still have a message for
// it.
bool close_output(bool ok)
{
	if (out_file.new_name[0] != '\0') // one that could not be removed
		unlinkat(out_file.dir_fd, out_file.new_name, 0);
	if (out_file.new_fd >= 0)
		close(out_file.new_fd);
	if (out_file.dir_fd >= 0)
		close(out_file.dir_fd);
	unlock_std_files();
	if (out_file.named)
		return close(out_file.fd) == 0 ||
		       !(out_file.written_over || out_file.dest == STRAIGHT);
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
