// cdrconf: rewrites a SCSI host-adapter driver configuration so that the CD
// recorder at a given bus and target id is driven with settings that suit it.
#include "editors/editors.h"
#include "run/output_file.h"
#include "run/run.h"
#include "run/streams.h"
#include "scanner/scanner.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the input (empty path: standard input) and installs its hooks; ends
// the run with the open-failure message when it cannot be read. Answers its
// descriptor.
int open_input(const std::string &path)
{
	if (path.empty()) {
		read_from(0, false);
		return 0;
	}
	int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
		fatal(format_message(open_input_format, path.c_str()));
	read_from(fd, true);
	return fd;
}

int ask_kind()
{
	const std::string question =
		std::string("Do you want to modify file ") +
		kind_name(KIND_WD93) + " (type 1), file " +
		kind_name(KIND_ADP78) + " (type 2) or quit (type 0):";
	switch (ask_number(question.c_str())) {
	case 1:
		return KIND_WD93;
	case 2:
		return KIND_ADP78;
	default:
		std::exit(1);
	}
}

} // namespace

int main(int argc, char **argv)
{
	int32_t bus, target;
	int kind;
	std::string input_path, output_path;
	if (!open_standard_descriptors())
		std::exit(1);
	if (!get_options(argc, argv, &bus, &target, &kind, &input_path,
			 &output_path))
		fatal(format_message(usage_format, argc > 0 && argv[0]
							   ? argv[0]
							   : "cdrconf"));
	if (bus == -1)
		bus = ask_number("SCSI Bus of CD Recorder:");
	if (target == -1)
		target = ask_number("SCSI ID of CD Recorder:");
	const int input_fd = open_input(input_path);
	open_output(output_path, input_fd);
	if (kind == KIND_ASK)
		kind = ask_kind();
	if (!start_output())
		fatal(format_message(update_format, kind_name(kind)));
	int ok = kind == KIND_WD93
			 ? edit_wd93(bus, target)
			 : edit_adp78(bus, target, adp_recorder_option);
	if (input_fd != 0)
		close(input_fd);
	if (yytoolong) {
		finish_output(0);
		const std::string message =
			format_message(too_long_format, YYLMAX);
		write_all(standard_output_is_run_file() ? 2 : 1, message.data(),
			  message.size());
		std::exit(1);
	}
	if (!finish_output(ok && !input_failed()))
		fatal(format_message(update_format, kind_name(kind)));
	std::exit(0);
}
