// The output file's life, from its opening to its end: in place or not, cut
// or removed. The characters themselves go through streams.cpp.
#include "run/output_file.h"

#include "run/run.h"
#include "run/streams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file the new text finally goes to.
struct output_file {
	std::string path; // as given; empty: standard output
	int fd;		  // the named file's descriptor, or 1
	bool regular;	  // a regular file: cut at the end, removed on failure
	dev_t dev;	  // the named file's identity, checked before removal
	ino_t ino;	  // with dev
	FILE *spool;	  // holds the new text when the output is the input too
};

output_file out_file = {"", 1, false, 0, 0, nullptr};

// Both descriptors name one regular file.
bool same_regular_file(int a, int b)
{
	struct stat sa, sb;
	return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
	       S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
	       sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the held-aside new text to its real place: over the named file from
// its first byte, cut at its end, or onto standard output. Space for a longer
// text is reserved first, so that a full disk leaves the file as it was.
bool write_back()
{
	int from = fileno(out_file.spool);
	off_t size = lseek(from, 0, SEEK_CUR);
	if (size < 0 || lseek(from, 0, SEEK_SET) != 0)
		return false;
	const bool named = !out_file.path.empty();
	if (named) {
		int r = size > 0 ? fallocate(out_file.fd, FALLOC_FL_KEEP_SIZE,
					     0, size)
				 : 0;
		if (r != 0 && errno != EOPNOTSUPP)
			return false;
		if (lseek(out_file.fd, 0, SEEK_SET) != 0)
			return false;
	}
	char buf[1 << 16];
	for (;;) {
		ssize_t n = read(from, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			break;
		if (!write_all(out_file.fd, buf, static_cast<size_t>(n)))
			return false;
	}
	return !named || ftruncate(out_file.fd, size) == 0;
}

// Cuts a named regular file at the end of the new text.
bool cut_at_end()
{
	if (out_file.path.empty() || !out_file.regular)
		return true;
	off_t end = lseek(out_file.fd, 0, SEEK_CUR);
	return end >= 0 && ftruncate(out_file.fd, end) == 0;
}

// Removes the named output file after a failed rewrite, if the path still
// leads to the file that was opened.
void remove_output()
{
	struct stat st;
	if (out_file.regular && stat(out_file.path.c_str(), &st) == 0 &&
	    st.st_dev == out_file.dev && st.st_ino == out_file.ino)
		unlink(out_file.path.c_str());
}

} // namespace

void open_output(const std::string &path, int input_fd)
{
	int fd = 1;
	if (!path.empty()) {
		fd = open(path.c_str(), O_RDWR | O_NOCTTY);
		struct stat st;
		if (fd < 0 || fstat(fd, &st) != 0) {
			if (fd >= 0)
				close(fd);
			fatal(format_message(open_output_format, path.c_str()));
		}
		out_file.regular = S_ISREG(st.st_mode);
		out_file.dev = st.st_dev;
		out_file.ino = st.st_ino;
	}
	out_file.path = path;
	out_file.fd = fd;
	write_to(fd, !path.empty());
	if (same_regular_file(input_fd, fd)) {
		out_file.spool = std::tmpfile();
		if (out_file.spool == nullptr)
			fatal(format_message(open_output_format, path.c_str()));
		redirect_output(fileno(out_file.spool));
	}
}

int finish_output(int ok)
{
	ok = flush_output() && ok;
	const bool in_place = out_file.spool != nullptr;
	if (in_place) {
		ok = ok && write_back();
		std::fclose(out_file.spool);
		out_file.spool = nullptr;
	} else if (ok) {
		ok = cut_at_end();
	}
	if (out_file.path.empty())
		return ok;
	if (close(out_file.fd) != 0)
		ok = 0;
	if (!ok && !in_place)
		remove_output();
	return ok;
}

void output_file_reset()
{
	if (out_file.spool != nullptr)
		std::fclose(out_file.spool);
	out_file = {"", 1, false, 0, 0, nullptr};
}
