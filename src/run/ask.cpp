// The terminal questions: asked and answered on /dev/tty, never on the
// standard streams, which may carry the configuration text.
#include "io/streams.h"
#include "run/run.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The most characters kept of an answer line; the one behind them is dropped.
constexpr int answer_max = 254;

// The terminal as one question reads it. A terminal hands over a line per
// read; whatever the question leaves unread is dropped with it.
struct tty_reader {
	int fd;
	size_t pos;
	size_t len;
	char buf[4096];
};

// The next character typed, or -1 at end of input or on a read error.
int tty_getc(tty_reader &r)
{
	if (r.pos == r.len) {
		ssize_t n;
		do
			n = read(r.fd, r.buf, sizeof r.buf);
		while (n < 0 && errno == EINTR);
		if (n <= 0)
			return -1;
		r.pos = 0;
		r.len = static_cast<size_t>(n);
	}
	return static_cast<unsigned char>(r.buf[r.pos++]);
}

// Reads one answer line into line, NUL-terminated, without its newline.
// Answers its length, or -1 when the input ended before the line began.
int read_line(tty_reader &r, char (&line)[answer_max + 2])
{
	int count = 0;
	line[0] = '\0';
	for (;;) {
		int c = tty_getc(r);
		if (c < 0)
			return count > 0 ? count : -1;
		if (c == '\n')
			return count;
		line[count++] = static_cast<char>(c);
		line[count] = '\0';
		if (count == answer_max) {
			tty_getc(r); // dropped, whatever it is
			return count;
		}
	}
}

} // namespace

int ask_number(const char *question)
{
	tty_reader r;
	r.fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
	if (r.fd < 0)
		fatal("");
	r.pos = r.len = 0;
	const std::string prompt = std::string(question) + " ";
	for (;;) {
		write_all(r.fd, prompt.data(), prompt.size());
		char line[answer_max + 2];
		int n = read_line(r, line);
		// End of input on the terminal: nobody is there to answer.
		if (n < 0)
			fatal("");
		int32_t answer;
		if (n > 0 && read_number(line, &answer)) {
			close(r.fd);
			return answer;
		}
	}
}
