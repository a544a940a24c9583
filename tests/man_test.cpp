// The manual page's DIAGNOSTICS list and the program's messages must name
// the same messages: each message stands as exactly one entry, and there is
// no entry for a message the program does not print. The README that an
// install puts beside the examples names only what is installed.
#include "run/run.h"
#include "scanner/scanner.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <glob.h>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

// The manual page as mandoc renders it in plain text on wide lines.
std::string rendered_page()
{
	const std::string command =
		"mandoc -T ascii -O width=400 " + quoted(CDRCONF_MANUAL_PAGE);
	const std::string text = command_output(command);
	std::string plain; // drop the overstrikes of bold and underline
	for (char c : text) {
		if (c == '\b' && !plain.empty())
			plain.pop_back();
		else
			plain += c;
	}
	return plain;
}

// The entry lines of the DIAGNOSTICS section: indented by five blanks.
std::vector<std::string> diagnostics_entries(const std::string &page)
{
	std::vector<std::string> entries;
	std::istringstream in(page);
	bool inside = false;
	for (std::string line; std::getline(in, line);) {
		if (!line.empty() && line[0] != ' ')
			inside = line == "DIAGNOSTICS";
		else if (inside && line.size() > 5 &&
			 line.compare(0, 5, "     ") == 0 && line[5] != ' ' &&
			 line[5] != '\t')
			entries.push_back(line.substr(5));
	}
	if (!entries.empty())
		entries.erase(entries.begin()); // the sentence before the list
	return entries;
}

// A pattern for the lines that format can print: its argument may be any
// text, its number any number.
std::regex pattern_of(std::string format)
{
	if (!format.empty() && format.back() == '\n')
		format.pop_back();
	std::string re;
	for (size_t i = 0; i < format.size(); ++i) {
		if (format[i] == '%' && i + 1 < format.size()) {
			re += format[++i] == 'd' ? "[0-9]+" : ".+";
		} else {
			if (std::string("\\^$.|?*+()[]{}").find(format[i]) !=
			    std::string::npos)
				re += '\\';
			re += format[i];
		}
	}
	return std::regex(re);
}

TEST(ManualPage, ListsEveryMessageOnce)
{
	const std::vector<std::string> entries =
		diagnostics_entries(rendered_page());
	ASSERT_FALSE(entries.empty()) << "mandoc gave no DIAGNOSTICS section";
	const char *formats[] = {usage_format, open_input_format,
				 open_output_format, update_format,
				 too_long_format};
	for (const char *format : formats) {
		SCOPED_TRACE(format);
		int matches = 0;
		for (const std::string &entry : entries)
			matches += std::regex_match(entry, pattern_of(format));
		EXPECT_EQ(matches, 1);
	}
	EXPECT_EQ(entries.size(), std::size(formats));
}

// The rendered text of the section named name, its heading left out.
std::string section_of(const std::string &page, const std::string &name)
{
	std::string text;
	std::istringstream in(page);
	bool inside = false;
	for (std::string line; std::getline(in, line);) {
		if (!line.empty() && line[0] != ' ')
			inside = line == name;
		else if (inside)
			text += line + "\n";
	}
	return text;
}

// Every example the install ships (all of examples/) stands under FILES,
// where the package puts it.
TEST(ManualPage, ListsTheShippedExamplesUnderFiles)
{
	const std::string files = section_of(rendered_page(), "FILES");
	ASSERT_NE(files, "") << "mandoc gave no FILES section";
	std::vector<std::string> examples;
	for (const auto &entry :
	     std::filesystem::directory_iterator(CDRCONF_EXAMPLES))
		examples.push_back(entry.path().filename());
	ASSERT_FALSE(examples.empty());
	for (const std::string &name : examples)
		EXPECT_NE(files.find("/usr/share/doc/cdrconf/examples/" + name),
			  std::string::npos)
			<< name << " is not under FILES";
}

// Quotes as both renderers print them: each one opened is closed before the
// next one opens, so that no macro has swallowed the words behind it.
TEST(ManualPage, ClosesEveryQuoteItOpens)
{
	const std::string page = quoted(CDRCONF_MANUAL_PAGE);
	for (const std::string &command :
	     {"mandoc -T utf8 " + page, "groff -mandoc -T utf8 " + page}) {
		SCOPED_TRACE(command);
		const std::string text =
			command_output(command + " 2>/dev/null");
		ASSERT_NE(text, "");
		int open = 0;
		for (size_t at = 0; at < text.size(); ++at) {
			const std::string_view rest(text.data() + at,
						    text.size() - at);
			if (rest.starts_with("\u2018") ||
			    rest.starts_with("\u201c"))
				open += 1;
			else if (rest.starts_with("\u2019") ||
				 rest.starts_with("\u201d"))
				open -= 1;
			ASSERT_TRUE(open == 0 || open == 1)
				<< "nested or stray quote at: "
				<< text.substr(at < 40 ? 0 : at - 40, 80);
		}
		EXPECT_EQ(open, 0);
	}
}

// text with every character that a regular expression takes for an operator
// escaped.
std::string regex_escaped(const std::string &text)
{
	std::string re;
	for (char c : text) {
		if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
			re += '\\';
		re += c;
	}
	return re;
}

// An install into a temporary prefix, as a user's or the package's: the
// README it puts in share/doc/cdrconf names no file or directory of the
// source tree (a path that begins with one of its top-level names), reads
// the manual page as installed, and every path it names in its own
// documentation directory is there.
TEST(InstalledReadme, NamesOnlyWhatIsInstalled)
{
	const std::string prefix = make_temp_dir();
	ASSERT_TRUE(shell(quoted(CDRCONF_CMAKE) + " --install " +
			  quoted(CDRCONF_BUILD_DIR) + " --prefix " +
			  quoted(prefix)));
	const std::string doc = prefix + "/share/doc/cdrconf";
	const std::string readme = read_file(doc + "/README.md");
	ASSERT_NE(readme, "");

	for (const auto &entry :
	     std::filesystem::directory_iterator(CDRCONF_SOURCE_DIR)) {
		const std::string name = entry.path().filename();
		if (name == "README.md") // the installed file itself
			continue;
		const std::regex as_path("(^|[^/\\w.-])" + regex_escaped(name) +
					 (entry.is_directory() ? "/" : "\\b"));
		EXPECT_FALSE(std::regex_search(readme, as_path))
			<< "the installed README names " << name
			<< " of the source tree";
	}
	EXPECT_EQ(readme.find("man -l"), std::string::npos);
	EXPECT_NE(readme.find("`man cdrconf`"), std::string::npos);
	EXPECT_NE(readme.find(doc + "/copyright"), std::string::npos);

	const std::regex doc_path(regex_escaped(doc) + "(/[A-Za-z0-9_.*-]+)*");
	int named = 0;
	for (std::sregex_iterator it(readme.begin(), readme.end(), doc_path),
	     end;
	     it != end; ++it, ++named) {
		std::string path = it->str();
		while (path.ends_with(".")) // the end of a sentence
			path.pop_back();
		glob_t found;
		EXPECT_EQ(glob(path.c_str(), 0, nullptr, &found), 0)
			<< path << " is named but not installed";
		globfree(&found);
	}
	EXPECT_GT(named, 0) << "the installed README names no installed file";
	remove_tree(prefix);
}

} // namespace
