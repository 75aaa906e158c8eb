#include "app/safe_path.hpp"

#include "app/runtime.hpp"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

std::string user_name(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    struct group* gr = getgrgid(gid);
    return gr ? std::string(gr->gr_name) : std::to_string(gid);
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw StartupError("Refusing to run the engine at " + path.string() + ": " + why);
}

[[noreturn]] void cannot_check(const fs::path& path, int err) {
    throw StartupError("Cannot check the engine at " + path.string() + ": " + std::strerror(err));
}

// Who besides the owner may write a file: the named users and the groups of
// its access ACL, each with write in its own entry. Only read when the group
// bits of the mode allow write: with an ACL those bits are the ACL's mask,
// which bounds every entry counted here, so without them nobody counted here
// may write.
// A file system that keeps no ACLs leaves the owning group alone.
struct Writers {
    bool owning_group = false;
    std::vector<uid_t> users;   // named in the ACL
    std::vector<gid_t> groups;  // named in the ACL
};

Writers group_class_writers(const fs::path& path) {
    Writers w;
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl) {
        if (errno != ENOTSUP && errno != ENOSYS) cannot_check(path, errno);
        w.owning_group = true;
        return w;
    }
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) continue;
        if (acl_get_perm(perms, ACL_WRITE) != 1) continue;
        if (tag == ACL_GROUP_OBJ) {
            w.owning_group = true;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void* id = acl_get_qualifier(entry);
            if (!id) continue;
            if (tag == ACL_USER) w.users.push_back(*static_cast<uid_t*>(id));
            else w.groups.push_back(*static_cast<gid_t*>(id));
            acl_free(id);
        }
    }
    acl_free(acl);
    return w;
}

struct Found {
    fs::path path;  // with every symbolic link resolved
    struct stat st {};
};

// One walk over paths that a run as root trusts.
class Walk {
public:
    explicit Walk(SafePath& groups) : groups_(groups) {}

    // The object at path, everything on the way to it, and (when it is a
    // directory and with_entries) every entry in it.
    fs::path judge(const fs::path& path, bool with_entries) {
        const auto found = resolve("/", fs::absolute(path).relative_path(), false);
        strict(found);
        if (with_entries) judge_entries(*found);
        return found->path;
    }

    // name inside dir (already judged), when it exists.
    std::optional<fs::path> judge_in(const fs::path& dir, const fs::path& name, bool with_entries) {
        const auto found = resolve(dir, name, true);
        if (!found) return std::nullopt;
        strict(found);
        if (with_entries) judge_entries(*found);
        return found->path;
    }

private:
    SafePath& groups_;

    // Why another user could write the object st describes, or swap it by
    // renaming or removing it; empty when only the user or root could. A
    // directory that others may write but that has the sticky bit, as /tmp
    // has, is accepted where sticky_ok: nobody else can rename or remove the
    // user's own entry in it. A symbolic link is judged by its owner only, as
    // its own mode means nothing.
    std::string foreign_writer(const fs::path& path, const struct stat& st, bool sticky_ok) {
        if (st.st_uid != geteuid() && st.st_uid != 0) return "owned by " + user_name(st.st_uid) + ", not by you or root";
        if (S_ISLNK(st.st_mode)) return {};
        if (sticky_ok && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
        if (st.st_mode & S_IWOTH) return "writable by every user";
        if (!(st.st_mode & S_IWGRP)) return {};
        const Writers w = group_class_writers(path);
        // The owner, the user and root could write it anyway.
        for (uid_t uid : w.users)
            if (uid != st.st_uid && uid != geteuid() && uid != 0)
                return "writable by user " + user_name(uid) + " through its ACL";
        if (w.owning_group) {
            const std::string& doubt = groups_.group_doubt(st.st_gid);
            if (!doubt.empty()) return "writable by group " + group_name(st.st_gid) + ", " + doubt;
        }
        for (gid_t gid : w.groups) {
            const std::string& doubt = groups_.group_doubt(gid);
            if (!doubt.empty()) return "writable by group " + group_name(gid) + " through its ACL, " + doubt;
        }
        return {};
    }

    // What is judged itself gets no sticky exception.
    void strict(const std::optional<Found>& found) {
        const std::string why = foreign_writer(found->path, found->st, false);
        if (!why.empty()) refuse(found->path, "it is " + why);
    }

    void judge_entries(const Found& dir) {
        if (!S_ISDIR(dir.st.st_mode)) return;
        for (const auto& name : entries(dir.path))
            if (auto entry = resolve(dir.path, name, true)) strict(entry);
    }

    static std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
        if (ec) throw StartupError("Cannot check the engine at " + dir.string() + ": " + ec.message());
        std::sort(names.begin(), names.end());
        return names;
    }

    static struct stat lstat_of(const fs::path& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) cannot_check(path, errno);
        return st;
    }

    // Resolves rel inside dir (already judged and free of links), judging
    // each directory passed and each link followed; the object at the end is
    // returned unjudged. A name that does not exist gives nothing when
    // may_be_missing, and only in a directory where no other user could
    // create it later.
    std::optional<Found> resolve(fs::path dir, const fs::path& rel, bool may_be_missing) {
        if (dir == "/") judge_passed("/", lstat_of("/"));
        int links_left = 40;  // the kernel's limit on links followed in one lookup
        std::vector<fs::path> todo(rel.begin(), rel.end());
        std::reverse(todo.begin(), todo.end());
        Found found{dir, lstat_of(dir)};
        while (!todo.empty()) {
            const fs::path name = todo.back();
            todo.pop_back();
            if (name.empty() || name == ".") continue;
            if (!S_ISDIR(found.st.st_mode)) cannot_check(found.path, ENOTDIR);
            if (name == "..") {
                dir = dir.parent_path();
                found = {dir, lstat_of(dir)};
                continue;
            }
            const fs::path path = dir / name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT || !may_be_missing) cannot_check(path, errno);
                const std::string why = foreign_writer(found.path, found.st, false);
                if (!why.empty())
                    refuse(path, "it does not exist, and its directory " + dir.string() + " is " + why);
                return std::nullopt;
            }
            if (S_ISLNK(st.st_mode)) {
                judge_passed(path, st);
                if (--links_left < 0) cannot_check(path, ELOOP);
                std::error_code ec;
                const fs::path target = fs::read_symlink(path, ec);
                if (ec) throw StartupError("Cannot check the engine at " + path.string() + ": " + ec.message());
                if (target.is_absolute()) {
                    dir = "/";
                    found = {dir, lstat_of(dir)};
                }
                const fs::path rest = target.relative_path();
                std::vector<fs::path> parts(rest.begin(), rest.end());
                todo.insert(todo.end(), parts.rbegin(), parts.rend());
                continue;
            }
            if (!todo.empty()) judge_passed(path, st);
            dir = path;
            found = {path, st};
        }
        return found;
    }

    // A directory passed on the way, or a link followed.
    void judge_passed(const fs::path& path, const struct stat& st) {
        const std::string why = foreign_writer(path, st, true);
        if (!why.empty()) refuse(path, "it is " + why);
    }
};

// Why gid is not the user's private group; empty when it is.
std::string establish_doubt(gid_t gid) {
    errno = 0;
    struct passwd* me = getpwuid(geteuid());
    if (!me) return "which is not your private group: you have no entry in the password database";
    const std::string my_name = me->pw_name;
    const uid_t my_uid = me->pw_uid;
    const gid_t my_gid = me->pw_gid;

    struct group* gr = getgrgid(gid);
    if (!gr) return "which the group database does not know";
    const std::string name = gr->gr_name;
    bool listed = false;
    for (char** member = gr->gr_mem; member && *member; ++member) {
        if (my_name != *member) return "which lists user " + std::string(*member) + " as a member";
        listed = true;
    }
    std::string other;
    setpwent();
    while (struct passwd* pw = getpwent()) {
        if (pw->pw_gid == gid && pw->pw_uid != my_uid) {
            other = pw->pw_name;
            break;
        }
    }
    endpwent();
    if (!other.empty()) return "which is also the primary group of user " + other;
    // A directory service need not enumerate its users, so the scan above
    // proves nothing about a group of many: only a group of the user's own
    // name, as adduser gives each user, is taken for the user's own.
    if (name != my_name || (my_gid != gid && !listed)) return "which is not your private group";
    return {};
}

}  // namespace

const std::string& SafePath::group_doubt(gid_t gid) {
    auto it = doubts_.find(gid);
    if (it == doubts_.end()) it = doubts_.emplace(gid, establish_doubt(gid)).first;
    return it->second;
}

void SafePath::engine(const std::string& root) {
    Walk walk(*this);
    const fs::path engine_dir = walk.judge(root, false);
    // tarnwick.sh finds modules/, lib/ and config/ beside the file it resolves to.
    fs::path run_dir = engine_dir;
    if (auto script = walk.judge_in(engine_dir, "tarnwick.sh", false)) {
        run_dir = script->parent_path();
        if (run_dir != engine_dir) walk.judge(run_dir, false);
    }
    for (const char* sub : {"modules", "lib", "config"}) walk.judge_in(run_dir, sub, true);
}

void SafePath::launcher_directory(const std::string& dir) { Walk(*this).judge(dir, true); }

void refuse_foreign_engine(const std::string& root) { SafePath().engine(root); }

}  // namespace tarnwick
