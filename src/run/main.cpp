// cdrconf: rewrites a SCSI host-adapter driver configuration so that the CD
// recorder at a given bus and target id is driven with settings that suit it.
#include "editors/editors.h"
#include "run/run.h"
#include "scanner/scanner.h"

#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
	int32_t bus, target;
	int kind;
	std::string input_path, output_path;
	if (!get_options(argc, argv, &bus, &target, &kind, &input_path,
			 &output_path))
		fatal(format_message(usage_format, argc > 0 && argv[0]
							   ? argv[0]
							   : "cdrconf"));
	if (bus == -1)
		bus = ask_number("SCSI Bus of CD Recorder:");
	if (target == -1)
		target = ask_number("SCSI ID of CD Recorder:");
	open_input(input_path);
	open_output(output_path);
	if (kind == KIND_ASK) {
		std::string question =
			std::string("Do you want to modify file ") +
			kind_name(KIND_WD93) + " (type 1), file " +
			kind_name(KIND_ADP78) + " (type 2) or quit (type 0):";
		switch (ask_number(question.c_str())) {
		case 1:
			kind = KIND_WD93;
			break;
		case 2:
			kind = KIND_ADP78;
			break;
		default:
			std::exit(1);
		}
	}
	int ok = kind == KIND_WD93
			 ? edit_wd93(bus, target)
			 : edit_adp78(bus, target, adp_recorder_option);
	close_input();
	if (yytoolong) {
		finish_output(0);
		write_standard_output(format_message(too_long_format, YYLMAX));
		std::exit(1);
	}
	if (!finish_output(ok && !input_failed))
		fatal(format_message(update_format, kind_name(kind)));
	std::exit(0);
}
