// The run's one output, and the helpers every step of its life shares.
#include "output/state.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

output_file out_file;

bool flushed(int fd)
{
	return fsync(fd) == 0 || errno == EINVAL;
}

off_t file_size(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool names_old_file(const char *name)
{
	struct stat st;
	return out_file.dir_fd >= 0 &&
	       fstatat(out_file.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	       st.st_dev == out_file.dev && st.st_ino == out_file.ino;
}

bool still_there()
{
	return names_old_file(out_file.base.c_str());
}
