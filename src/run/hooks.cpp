// The stream hooks and what stands behind them: buffered reading and writing
// on file descriptors, the pushback in front of the input, and what becomes
// of the output file at the end of the run.
#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int (*my_input)();
void (*my_unput)(int c);
void (*my_output)(const char *s);

int pushback_depth;
bool input_failed;

namespace {

constexpr size_t block_size = 1 << 16;

// One source of input, read a block at a time as the scanner asks for it.
struct input_stream {
	int fd;
	size_t pos;
	size_t len;
	bool at_end;
	unsigned char buf[block_size];
};

// One sink of output; failed is sticky and drops what follows.
struct output_stream {
	int fd;
	size_t len;
	bool failed;
	char buf[block_size];
};

// The named output file, and the new text held aside while it is the input too.
struct output_target {
	std::string path; // empty: standard output
	int fd;		  // the named file's descriptor, or -1
	bool regular;	  // a regular file: cut at the end, removed on failure
	dev_t dev;	  // the named file's identity, checked before removal
	ino_t ino;	  // with dev
	FILE *spool;	  // holds the new text when the output is the input too
};

unsigned char pushback[pushback_capacity];
input_stream stdin_stream;
input_stream file_stream;
output_stream stdout_stream;
output_stream file_out;
output_target target;

// Reads the next block; false at end of input or on a read error.
[[gnu::noinline]] bool refill(input_stream &s)
{
	if (s.at_end)
		return false;
	for (;;) {
		ssize_t n = read(s.fd, s.buf, block_size);
		if (n > 0) {
			s.pos = 0;
			s.len = static_cast<size_t>(n);
			return true;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			input_failed = true;
		s.at_end = true;
		return false;
	}
}

// Called once per character the scanner examines: keep it a leaf.
inline int read_char(input_stream &s)
{
	if (pushback_depth > 0)
		return pushback[--pushback_depth];
	if (s.pos == s.len && !refill(s))
		return 0;
	return s.buf[s.pos++];
}

void give_back(int c)
{
	// The scanner gives back at most 20 characters before it reads again.
	if (pushback_depth < pushback_capacity)
		pushback[pushback_depth++] = static_cast<unsigned char>(c);
}

void flush(output_stream &s)
{
	if (!s.failed && !write_all(s.fd, s.buf, s.len))
		s.failed = true;
	s.len = 0;
}

[[gnu::noinline]] void put_long_string(output_stream &s, const char *p)
{
	size_t n = std::strlen(p);
	while (n > 0) {
		if (s.len == block_size)
			flush(s);
		size_t k = std::min(n, block_size - s.len);
		std::memcpy(s.buf + s.len, p, k);
		s.len += k;
		p += k;
		n -= k;
	}
}

// Called once per blank and per token: one-character strings are copied
// here, longer ones out of line.
inline void put_string(output_stream &s, const char *p)
{
	if (p[0] == '\0' || p[1] != '\0' || s.len == block_size) {
		put_long_string(s, p);
		return;
	}
	s.buf[s.len++] = p[0];
}

// Both descriptors name one regular file.
bool same_regular_file(int a, int b)
{
	struct stat sa, sb;
	return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
	       S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
	       sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int input_fd()
{
	return my_input == file_input ? file_stream.fd : 0;
}

// Writes the held-aside new text to its real place: over the named file from
// its first byte, cut at its end, or onto standard output. Space for a longer
// text is reserved first, so that a full disk leaves the file as it was.
bool write_spool(output_stream &s)
{
	int from = fileno(target.spool);
	off_t size = lseek(from, 0, SEEK_CUR);
	if (size < 0 || lseek(from, 0, SEEK_SET) != 0)
		return false;
	int to = target.path.empty() ? 1 : target.fd;
	if (!target.path.empty()) {
		int r = size > 0 ? fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size)
				 : 0;
		if (r != 0 && errno != EOPNOTSUPP)
			return false;
		if (lseek(to, 0, SEEK_SET) != 0)
			return false;
	}
	for (;;) {
		ssize_t n = read(from, s.buf, block_size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			break;
		if (!write_all(to, s.buf, static_cast<size_t>(n)))
			return false;
	}
	return target.path.empty() || ftruncate(to, size) == 0;
}

void remove_output()
{
	struct stat st;
	if (target.regular && stat(target.path.c_str(), &st) == 0 &&
	    st.st_dev == target.dev && st.st_ino == target.ino)
		unlink(target.path.c_str());
}

} // namespace

bool write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

int stdin_input()
{
	return read_char(stdin_stream);
}

void stdin_unput(int c)
{
	give_back(c);
}

void stdout_output(const char *s)
{
	put_string(stdout_stream, s);
}

int file_input()
{
	return read_char(file_stream);
}

void file_unput(int c)
{
	give_back(c);
}

void file_output(const char *s)
{
	put_string(file_out, s);
}

void open_input(const std::string &path)
{
	if (path.empty()) {
		stdin_stream.fd = 0;
		my_input = stdin_input;
		my_unput = stdin_unput;
		return;
	}
	int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
		if (fd >= 0)
			close(fd);
		fatal(format_message(open_input_format, path.c_str()));
	}
	file_stream.fd = fd;
	my_input = file_input;
	my_unput = file_unput;
}

void open_output(const std::string &path)
{
	output_stream *s = &stdout_stream;
	stdout_stream.fd = 1;
	my_output = stdout_output;
	if (!path.empty()) {
		int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
		struct stat st;
		if (fd < 0 || fstat(fd, &st) != 0) {
			if (fd >= 0)
				close(fd);
			fatal(format_message(open_output_format, path.c_str()));
		}
		target.path = path;
		target.fd = fd;
		target.regular = S_ISREG(st.st_mode);
		target.dev = st.st_dev;
		target.ino = st.st_ino;
		s = &file_out;
		s->fd = fd;
		my_output = file_output;
	}
	if (same_regular_file(input_fd(), s->fd)) {
		target.spool = std::tmpfile();
		if (target.spool == nullptr)
			fatal(format_message(open_output_format, path.c_str()));
		s->fd = fileno(target.spool);
	}
}

void close_input()
{
	if (my_input == file_input && file_stream.fd >= 0) {
		close(file_stream.fd);
		file_stream.fd = -1;
	}
}

int finish_output(int ok)
{
	output_stream &s = target.path.empty() ? stdout_stream : file_out;
	if (target.spool != nullptr) {
		if (ok)
			flush(s);
		ok = ok && !s.failed && write_spool(s);
		std::fclose(target.spool);
		target.spool = nullptr;
		if (!target.path.empty() && close(target.fd) != 0)
			ok = 0;
		return ok;
	}
	flush(s);
	ok = ok && !s.failed;
	if (target.path.empty())
		return ok;
	if (ok && target.regular) {
		off_t end = lseek(target.fd, 0, SEEK_CUR);
		if (end < 0 || ftruncate(target.fd, end) != 0)
			ok = 0;
	}
	if (close(target.fd) != 0)
		ok = 0;
	target.fd = -1;
	if (!ok)
		remove_output();
	return ok;
}

void flush_standard_output()
{
	if (my_output == stdout_output && stdout_stream.fd == 1)
		flush(stdout_stream);
}

void write_standard_output(const std::string &text)
{
	flush_standard_output();
	write_all(1, text.data(), text.size());
}

void hooks_reset()
{
	my_input = nullptr;
	my_unput = nullptr;
	my_output = nullptr;
	pushback_depth = 0;
	input_failed = false;
	stdin_stream.fd = 0;
	file_stream.fd = -1;
	for (input_stream *s : {&stdin_stream, &file_stream}) {
		s->pos = s->len = 0;
		s->at_end = false;
	}
	stdout_stream.fd = 1;
	file_out.fd = -1;
	for (output_stream *s : {&stdout_stream, &file_out}) {
		s->len = 0;
		s->failed = false;
	}
	if (target.spool != nullptr)
		std::fclose(target.spool);
	target = output_target{"", -1, false, 0, 0, nullptr};
}
