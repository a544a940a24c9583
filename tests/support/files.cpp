// Files and commands for tests and tools.
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string make_temp_dir()
{
	// mkdtemp rewrites the six X's in place, so the template has to be a writable array; if it
	// fails, the answer is "" rather than a path.
	char tmpl[] = "/tmp/cdrconf-test.XXXXXX";
	const char *dir = mkdtemp(tmpl);
	return dir ? dir : "";
}

void remove_tree(const std::string &dir)
{
	std::error_code ec;
	// The error_code overload reports a missing or half-removable tree through ec instead of
	// throwing, so cleanup never aborts a test.
	std::filesystem::remove_all(dir, ec);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

bool file_exists(const std::string &path)
{
	struct stat st;
	// lstat does not follow links, so a dangling symlink still counts as an entry.
	return lstat(path.c_str(), &st) == 0;
}

namespace {

// What each power is tried with: a shell command run in a fresh directory
// (its path in $1), which cleans up after itself and fails where the power
// is refused.
struct power_probe {
	const char *what;
	const char *command;
	// Only probes with this set are skipped when CDRCONF_NO_MOUNT holds a non-empty value.
	bool mounts_here; // mounts on the machine: not under $CDRCONF_NO_MOUNT
};

// In the order of enum power.
const power_probe probes[] = {
	{"tmpfs, bind and overlay mounts",
	 "cd \"$1\" && mkdir t b l u w o && mount -t tmpfs -o size=64k tmpfs t "
	 "&& umount t && mount --bind l b && umount b && mount -t overlay "
	 "overlay -o lowerdir=l,upperdir=u,workdir=w o && umount o",
	 true},
	{"loop mounts",
	 "cd \"$1\" && mkdir m && truncate -s 1M img && mkfs.ext2 -q -F img && "
	 "mount -o loop img m && umount m",
	 true},
	{"a tmpfs in a mount namespace of its own",
	 "unshare -m --propagation unchanged sh -c 'mount --make-rprivate "
	 "/proc "
	 "&& mount -t tmpfs none /proc/$$/fd'",
	 false},
	{"a process namespace with its own /proc",
	 "unshare --pid --fork --mount-proc --propagation unchanged true",
	 false},
	{"files given to other users, and runs as another user",
	 "cd \"$1\" && touch f && chown 999:999 f && chown 1234:5678 f && "
	 "chown 4321:4321 f && chown 65534:65534 f && "
	 "setpriv --reuid=65534 --regid=65534 --clear-groups true",
	 false},
	{"the immutable and append-only flags",
	 "cd \"$1\" && mkdir d && { chattr +a d && chattr -a d && chattr +i d "
	 "&& chattr -i d; } || { s=$?; chattr -ai d; exit $s; }",
	 false},
};

// What the probe of p answered, once tried.
std::string probed[std::size(probes)];
// Kept apart from probed because "" is also a finished answer (the power is granted), so an empty
// string cannot mark a probe as untried.
bool tried[std::size(probes)];

std::string try_power(const power_probe &probe)
{
	const char *no = std::getenv("CDRCONF_NO_MOUNT");
	if (probe.mounts_here && no != nullptr && *no != '\0')
		return std::string(probe.what) + ": CDRCONF_NO_MOUNT is set";
	const std::string dir = make_temp_dir();
	// The probe goes to sh -c as one quoted word, "probe" becomes $0 and the fresh directory $1;
	// stderr is merged so that a refusal's message can be read.
	const std::string command = "sh -c " + quoted(probe.command) +
				    " probe " + quoted(dir) + " 2>&1";
	std::string said;
	int status = -1;
	if (FILE *p = popen(command.c_str(), "r")) {
		char buf[4096];
		for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
			said.append(buf, n);
		// pclose gives the shell's wait status, and only zero counts as granted; if popen fails,
		// status stays -1 and the power counts as refused.
		status = pclose(p);
	}
	remove_tree(dir);
	if (status == 0)
		return "";
	// The first line the refusal printed, as the reason.
	const std::string reason = said.substr(0, said.find('\n'));
	// For example, if the output starts "mount: permission denied\n", the answer for loop_mount is
	// "loop mounts refused here: mount: permission denied".
	return std::string(probe.what) + " refused here" +
	       (reason.empty() ? "" : ": " + reason);
}

} // namespace

std::string refused(power p)
{
	// The enum value indexes probes directly, so the table must stay in the order of enum power.
	const auto i = static_cast<size_t>(p);
	if (!tried[i]) {
		probed[i] = try_power(probes[i]);
		tried[i] = true;
	}
	return probed[i];
}

std::string refused(const std::vector<power> &powers)
{
	// Stops at the first refusal, so later powers in the list are not probed by this call.
	for (power p : powers)
		if (std::string why = refused(p); !why.empty())
			return why;
	return "";
}

bool may_mount()
{
	// Short-circuits, so the loop-mount probe runs only once plain mounts are granted.
	return refused(power::mount).empty() &&
	       refused(power::loop_mount).empty();
}

std::string quoted(const std::string &word)
{
	std::string q = "'";
	for (char c : word)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

bool shell(const std::string &command)
{
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string command_output(const std::string &command)
{
	std::string text;
	if (FILE *p = popen(command.c_str(), "r")) {
		char buf[4096];
		for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
			text.append(buf, n);
		// The exit status is dropped, so a failing command still yields whatever it printed.
		pclose(p);
	}
	return text;
}
