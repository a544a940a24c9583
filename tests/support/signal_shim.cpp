// A preload shim for the fault tests: at the run's first write into the file
// named by $SHIM_SIGNAL_FILE it raises the signal numbered $SHIM_SIGNAL, then
// makes the write. A signal sent from outside cannot hit that moment every
// time; this does.
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool raised;

bool is_signal_file(int fd)
{
	const char *path = std::getenv("SHIM_SIGNAL_FILE");
	struct stat a, b;
	return path != nullptr && fstat(fd, &a) == 0 && stat(path, &b) == 0 &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	using write_fn = ssize_t (*)(int, const void *, size_t);
	static const auto real_write =
		reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
	if (!raised && is_signal_file(fd)) {
		raised = true;
		if (const char *sig = std::getenv("SHIM_SIGNAL"))
			raise(std::atoi(sig));
	}
	return real_write(fd, buf, n);
}
