// The old file's owner, mode, extended attributes (ACLs, security labels,
// user attributes) and inode flags, given to the new file that replaces it.
#include "output/state.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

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

} // namespace

// Answers false when the run may not (EPERM: another user's file) or the
// filesystem cannot (ENOTSUP). The order matters: a change of owner drops
// the set-user-ID and set-group-ID bits and file capabilities, so the owner
// comes first; and the mode comes last, once the ACL is the old file's. A
// new file made where the directory has a default ACL inherits it, with a
// mask that its mode 0600 leaves empty: the mode of the old file would
// widen that mask and open the new file, for a moment, to the users the
// inherited ACL names.
bool give_old_attributes()
{
	struct stat st;
	return fstat(out_file.fd, &st) == 0 &&
	       fchown(out_file.new_fd, st.st_uid, st.st_gid) == 0 &&
	       copy_attributes(out_file.fd, out_file.new_fd) &&
	       fchmod(out_file.new_fd, st.st_mode & 07777) == 0;
}

// The flags carried are those the owner may set (chattr: no dump, no access
// time, synchronous, no copy-on-write, compression), since a replacement
// would drop them; no copy-on-write can be set only on an empty file.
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
	// A filesystem may take a flag it does not keep (ext4 and no
	// compression): the flags are read back.
	return ioctl(out_file.new_fd, FS_IOC_SETFLAGS, &new_flags) == 0 &&
	       ioctl(out_file.new_fd, FS_IOC_GETFLAGS, &new_flags) == 0 &&
	       (new_flags & carried) == (old_flags & carried);
}
