// What a new file in the old one's place is given of it: owner, group,
// mode, ACLs, extended attributes and inode flags.
#include "support/output_runs.h"
#include "support/texts.h"

#include <functional>

#include <unistd.h>

namespace {

class Attributes : public OutputFiles {};

TEST_F(Attributes, GivesTheNewFileTheOldOnesOwnerModeAndAttributes)
{
	if (const std::string why =
		    refused({power::loop_mount, power::other_users});
	    !why.empty()) {
		GTEST_SKIP() << why;
	}
	const std::string at = mount_ext4("fs");
	ASSERT_NE(at, "");
	// A default ACL that the old files never had: a new file made in this
	// directory inherits it, and must not keep it.
	ASSERT_TRUE(shell("setfacl -d -m u:999:r " + at));
	const std::string old = wd93_lines(100);
	struct kept_case {
		std::string name;
		std::string mode;
		std::string acl;	    // setfacl -m's entry, or none
		bool user_attribute = true; // user.origin too
	};
	for (const kept_case &c :
	     {kept_case{"without an ACL", "0640", ""},
	      kept_case{"with an ACL", "0640", "u:4321:rw"},
	      // Giving a file an owner clears these: the mode comes after.
	      kept_case{"set-user-ID and set-group-ID", "6750", ""},
	      // The ACL is the old file's first attribute, and the new file
	      // has one of that name, inherited.
	      kept_case{"an ACL and no other attribute", "0640", "u:4321:rw",
			false}}) {
		SCOPED_TRACE(c.name);
		const std::string f = at + "/f";
		unlink(f.c_str()); // no attribute of the case before
		write_file(f, old);
		ASSERT_TRUE(shell(
			"setfacl -b " + f + " && chown 1234:5678 " + f +
			" && chmod " + c.mode + " " + f +
			(c.acl.empty() ? ""
				       : " && setfacl -m " + c.acl + " " + f) +
			(c.user_attribute
				 ? " && setfattr -n user.origin -v kept " + f
				 : "") +
			" && chattr +d " + f));
		const std::string before = attributes(f);
		const ino_t old_ino = identity_of(f).ino;

		run_result r = run_cdrconf(with({"-i", f, "-o", f}));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		EXPECT_NE(identity_of(f).ino, old_ino) << "not replaced";
		EXPECT_EQ(attributes(f), before);
		EXPECT_EQ(leftovers(at), "");
	}
}

// Inode flags that the new file cannot be given (the shim makes the
// filesystem refuse them): the new text is written over the old file, which
// keeps its flags and everything else.
TEST_F(Attributes, WritesOverAFileWhoseFlagsTheNewFileCannotBeGiven)
{
	if (const std::string why = refused(power::loop_mount); !why.empty()) {
		GTEST_SKIP() << why;
	}
	const std::string at = mount_ext4("fs");
	ASSERT_NE(at, "");
	const std::string f = at + "/f";
	const std::string old = wd93_lines(100);
	struct flag_case {
		const char *name;
		// Gives f its flags; may unmount and mount the filesystem again.
		std::function<bool()> give;
		std::vector<std::string> env;
	};
	const std::string image = at + ".img";
	const std::vector<flag_case> cases = {
		{"flags refused outright",
		 [&] { return shell("chattr +dA " + f); },
		 under_shim(CDRCONF_SIGNAL_SHIM, {"SHIM_NO_SETFLAGS=1"})},
		// ext4 takes the no-compression flag on a new file without a
		// word and keeps none of it; only its own tools set it.
		{"no compression, taken and not kept by ext4",
		 [&] {
			 return shell("umount " + at + " && debugfs -w -R "
						       "'set_inode_field /f flags "
						       "0x80400' " +
				      image + " && mount -o loop " + image + " " +
				      at + " && lsattr " + f + " | grep -q m");
		 },
		 {}},
	};
	for (const flag_case &c : cases) {
		SCOPED_TRACE(c.name);
		write_file(f, old);
		ASSERT_TRUE(c.give());
		const std::string before = attributes(f);
		const ino_t ino = identity_of(f).ino;
		run_options options;
		options.env = c.env;
		run_result r = run_cdrconf(with({"-i", f, "-o", f}), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		EXPECT_EQ(identity_of(f).ino, ino) << "replaced";
		EXPECT_EQ(attributes(f), before);
		EXPECT_EQ(leftovers(at), "");
		shell("chattr -dAm " + f);
	}
}

} // namespace
