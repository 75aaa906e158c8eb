// The start-up check of what a run as root trusts: the engine the launchers
// run under sudo, and the directory the launchers themselves are written to.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace tarnwick {

// Judges paths in the manner of OpenSSH's StrictModes walk. Everything judged
// must be owned by the user or root and writable by nobody else: not by every
// user, not by a group other than the user's private group, and not by a named
// user or group of a POSIX ACL. A directory above what is judged may be
// writable by others when it has the sticky bit, as /tmp has. Paths are
// resolved one component at a time, as the kernel resolves them: every
// directory passed on the way and every symbolic link followed is judged (a
// link by its owner), and the object at its end as the link's name.
//
// Every refusal throws StartupError with "Refusing to run the engine at
// {path}: {reason}"; a path that cannot be examined, "Cannot check the engine
// at {path}: {system's reason}". File systems whose permissions the kernel
// cannot show (NFS with ID mapping, CIFS, some FUSE) are judged by what they
// show: the check cannot see past them.
//
// One object serves a whole start-up, so that whether a group is the user's
// private group is established once per group.
class SafePath {
public:
    // The entry script, modules/, lib/ and config/ and every entry in them (found
    // beside the file the entry script resolves to, as the script finds
    // them), the engine directory root and every directory above it.
    void engine(const std::string& root);

    // The directory of launcher files, every directory above it and every
    // entry in it: whoever could replace a launcher would run the user's sudo.
    void launcher_directory(const std::string& dir);

    // Why group gid may not write what the user trusts; empty when it is the
    // user's private group: it bears the user's name, and the user is its one
    // member, as its primary group or listed in the group database, with no
    // other user having it as primary group (the password database is
    // enumerated once for each group asked about).
    const std::string& group_doubt(gid_t gid);

private:
    std::map<gid_t, std::string> doubts_;
};

// SafePath().engine(root).
void refuse_foreign_engine(const std::string& root);

}  // namespace tarnwick
