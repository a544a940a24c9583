// Files and commands for tests and tools.
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string make_temp_dir()
{
	char tmpl[] = "/tmp/cdrconf-test.XXXXXX";
	const char *dir = mkdtemp(tmpl);
	return dir ? dir : "";
}

void remove_tree(const std::string &dir)
{
	std::error_code ec;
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
	return lstat(path.c_str(), &st) == 0;
}

bool may_mount()
{
	const char *no = std::getenv("CDRCONF_NO_MOUNT");
	return geteuid() == 0 && (no == nullptr || *no == '\0');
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
		pclose(p);
	}
	return text;
}
