// Buffered character I/O: the input is read a block at a time and handed to
// the scanner one character per call; the output is gathered in a block and
// written when it is full. Both hot paths are leaf functions: the scanner
// calls them once for every character it examines and every token it writes.
// A read is one compare in the common case; what is given back and the next
// block are handled out of line.
#include "io/streams.h"

#include "io/hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr size_t block_size = 1 << 16;

// The input, read a block at a time as the scanner asks for it. A read takes
// the character at next while next is below limit: limit is end, or next
// itself while characters given back wait in front of the block.
struct input_stream {
	int fd;
	const unsigned char *next;  // the next character of buf to read
	const unsigned char *limit; // where the one-compare read stops
	const unsigned char *end;   // the end of what buf holds
	bool at_end; // end of input, a read error or a 0 byte: no more reads
	bool failed; // a read error or a 0 byte: the text read is not the whole
	unsigned char buf[block_size];
};

// The output; failed is sticky and drops what follows.
struct output_stream {
	int fd;
	char *next; // where the next character goes in buf
	bool failed;
	char buf[block_size];
};

input_stream in;
// No descriptor until write_to gives one: a flush before it writes nothing.
output_stream out = {-1, out.buf, false, {}};
unsigned char pushback[unput_capacity];
int pushback_depth;
// The standard descriptors that were closed when the run began.
bool closed_at_start[3];

bool was_closed(int fd)
{
	return fd >= 0 && fd < 3 && closed_at_start[fd];
}

// Reads the next block; false at end of input or on a read error. A 0 byte
// ends the input before it: the scanner would stop there and never read what
// follows, so the run must not take the text before it for the whole.
bool refill()
{
	if (in.at_end)
		return false;
	for (;;) {
		ssize_t n = read(in.fd, in.buf, block_size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			in.failed = in.failed || n < 0;
			in.at_end = true;
			return false;
		}
		in.next = in.buf;
		in.end = in.buf + n;
		if (const void *zero =
			    std::memchr(in.buf, 0, static_cast<size_t>(n))) {
			in.end = static_cast<const unsigned char *>(zero);
			in.at_end = in.failed = true;
		}
		in.limit = in.end;
		return in.next < in.end;
	}
}

// A read that the one compare does not cover: a character given back, or
// the end of the block.
[[gnu::noinline]] int read_slowly()
{
	if (pushback_depth > 0) {
		if (--pushback_depth == 0)
			in.limit = in.end;
		return pushback[pushback_depth];
	}
	if (!refill())
		return 0;
	return *in.next++;
}

inline int read_char()
{
	if (in.next < in.limit)
		return *in.next++;
	return read_slowly();
}

// More given back than the contract holds is a fault of the caller: the run
// stops loudly rather than lose a character.
void give_back(int c)
{
	if (pushback_depth == unput_capacity)
		std::abort();
	pushback[pushback_depth++] = static_cast<unsigned char>(c);
	in.limit = in.next;
}

[[gnu::noinline]] void put_long_string(const char *p)
{
	size_t n = std::strlen(p);
	while (n > 0) {
		if (out.next == std::end(out.buf))
			flush_output();
		size_t k = std::min(
			n, static_cast<size_t>(std::end(out.buf) - out.next));
		std::memcpy(out.next, p, k);
		out.next += k;
		p += k;
		n -= k;
	}
}

// Tokens are short: a blank, punctuation, a name, a list element. Up to
// short_string characters are copied here a byte at a time, where a block has
// room for them, without strlen and memcpy; the rest of a longer string (a
// comment piece) and a full block are handled out of line.
constexpr size_t short_string = 16;

inline void put_string(const char *p)
{
	if (out.next <= std::end(out.buf) - short_string) {
		char *o = out.next;
#pragma GCC unroll 16
		for (size_t i = 0; i < short_string; ++i) {
			if (p[i] == '\0') {
				out.next = o + i;
				return;
			}
			o[i] = p[i];
		}
		out.next = o + short_string;
		p += short_string;
	}
	put_long_string(p);
}

} // namespace

int stdin_input()
{
	return read_char();
}

void stdin_unput(int c)
{
	give_back(c);
}

void stdout_output(const char *s)
{
	put_string(s);
}

int file_input()
{
	return read_char();
}

void file_unput(int c)
{
	give_back(c);
}

void file_output(const char *s)
{
	put_string(s);
}

void read_from(int fd, bool named)
{
	in.fd = fd;
	in.next = in.limit = in.end = in.buf;
	in.at_end = in.failed = was_closed(fd);
	my_input = named ? file_input : stdin_input;
	my_unput = named ? file_unput : stdin_unput;
}

void write_to(int fd, bool named)
{
	out.fd = fd;
	out.next = out.buf;
	out.failed = was_closed(fd);
	my_output = named ? file_output : stdout_output;
}

bool input_failed()
{
	return in.failed;
}

bool flush_output()
{
	if (!out.failed && !write_all(out.fd, out.buf,
				      static_cast<size_t>(out.next - out.buf)))
		out.failed = true;
	out.next = out.buf;
	return !out.failed;
}

bool open_standard_descriptors()
{
	for (int fd = 0; fd < 3; ++fd) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// open answers the lowest free descriptor: this one.
		if (open("/dev/null", O_RDWR) != fd)
			return false;
		closed_at_start[fd] = true;
	}
	return true;
}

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

void streams_reset()
{
	my_input = nullptr;
	my_unput = nullptr;
	my_output = nullptr;
	in.fd = 0;
	in.next = in.limit = in.end = in.buf;
	in.at_end = in.failed = false;
	out.fd = 1;
	out.next = out.buf;
	out.failed = false;
	pushback_depth = 0;
	std::fill(std::begin(closed_at_start), std::end(closed_at_start),
		  false);
}
