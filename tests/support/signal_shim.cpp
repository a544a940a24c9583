// A preload shim for the fault tests: it raises the signal numbered
// $SHIM_SIGNAL at the run's first call of $SHIM_SIGNAL_CALL (write, the
// default, fsync or renameat), then makes the call. A write counts only
// into the file named by $SHIM_SIGNAL_FILE or, where that is empty, into any
// regular file on a descriptor above the standard ones. A signal sent from
// outside cannot hit that moment every time; this does.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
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
	if (const char *sig = std::getenv("SHIM_SIGNAL"))
		raise(std::atoi(sig));
}

template <typename F> F real(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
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
	return real_fsync(fd);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir,
			const char *to)
{
	static const auto real_renameat =
		real<int (*)(int, const char *, int, const char *)>("renameat");
	raise_at("renameat", true);
	return real_renameat(from_dir, from, to_dir, to);
}
