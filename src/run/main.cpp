// cdrconf: rewrites a SCSI host-adapter driver configuration so that the CD
// recorder at a given bus and target id is driven with settings that suit it.
#include "editors/editors.h"
#include "io/streams.h"
#include "output/output.h"
#include "run/run.h"
#include "scanner/scanner.h"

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

// Opens the input, then the output; ends the run with the open-failure
// message when either cannot be opened. Answers the output's descriptor and
// leaves the input's in input_fd.
int open_files(const run_settings &run, int *input_fd)
{
	*input_fd = open_input(run.input_path);
	const int output_fd = open_output(run.output_path, *input_fd);
	if (output_fd < 0)
		fatal(format_message(open_output_format,
				     run.output_path.c_str()));
	return output_fd;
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
		fatal("");
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (!open_standard_descriptors())
		fatal("");
	run_settings run;
	if (!get_options(argc, argv, &run))
		fatal(format_message(usage_format, argc > 0 && argv[0]
							   ? argv[0]
							   : "cdrconf"));
	if (run.bus == -1)
		run.bus = ask_number("SCSI Bus of CD Recorder:");
	if (run.target == -1)
		run.target = ask_number("SCSI ID of CD Recorder:");
	int input_fd;
	int output_fd = open_files(run, &input_fd);
	// Asked before the locks are taken: the answer does not depend on the
	// file, and no other run on it waits while the terminal is
	// unanswered.
	if (run.kind == KIND_ASK)
		run.kind = ask_kind();
	while (!lock_run_files(run.input_path, input_fd))
		output_fd = open_files(run, &input_fd);
	// The length message goes to standard output, unless that is a file
	// the run reads or rewrites, which the message would spoil.
	const int length_message_fd =
		same_regular_file(1, input_fd) ||
				(!run.output_path.empty() &&
				 same_regular_file(1, output_fd))
			? 2
			: 1;
	const std::string cannot_update =
		format_message(update_format, kind_name(run.kind));
	catch_ending_signals();
	if (!make_new_file())
		fatal(cannot_update);
	int ok = run.kind == KIND_WD93
			 ? edit_wd93(run.bus, run.target)
			 : edit_adp78(run.bus, run.target, adp_recorder_option);
	if (yytoolong)
		fatal_to(length_message_fd,
			 format_message(too_long_format, YYLMAX));
	// The input is closed after the output has ended: where standard
	// output is the input file, open for writing only, the input is what
	// the old text is compared through.
	const bool finished = finish_output(ok && !input_failed());
	if (input_fd != 0)
		close(input_fd);
	if (!finished)
		fatal(cannot_update);
	return 0;
}
