/*
 * Runs a test body without root rights and tells whether it passed, failed or was skipped. On
 * Windows, or when the process is not root, the body runs directly. Otherwise the folder is handed
 * to the user nobody and a forked child gives up root, runs the body and returns its result as
 * exit status 0, 1 or 2. Nothing else comes back, so variables the body changes in the child keep
 * their old values in the parent.
 */
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/native_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#endif

namespace {

// The result covers the whole current test so far: a failure recorded before body ran also gives
// failed, and failure outranks a skip.
UnprivilegedRun run_here(const std::function<void()>& body) {
    body();
    if (::testing::Test::HasFailure()) return UnprivilegedRun::failed;
    return ::testing::Test::IsSkipped() ? UnprivilegedRun::skipped : UnprivilegedRun::passed;
}

#ifndef _WIN32
// Gives path and everything below it to uid/gid; links themselves, never what they name.
bool give_tree(const std::string& path, uid_t uid, gid_t gid) {
    if (lchown(path.c_str(), uid, gid) != 0) return false;
    struct stat info {};
    // lstat reports a link as a link, so one that points to a folder ends the walk here.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The call stands left of "&& ok" so that the remaining entries are still handed over
        // after one has failed.
        if (name != "." && name != "..") ok = give_tree(path + "/" + name, uid, gid) && ok;
    }
    closedir(dir);
    return ok;
}
#endif

}  // namespace

UnprivilegedRun test_run_unprivileged(const std::string& folder, const std::function<void()>& body) {
#ifdef _WIN32
    (void)folder;
    return run_here(body);
#else
    if (geteuid() != 0) return run_here(body);
    // The record belongs to the C library and a later getpw call may overwrite it, so make none
    // before the child has used the ids.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "root, but there is no user nobody to run the test as";
        return UnprivilegedRun::failed;
    }
    // Trailing slashes are dropped because lchown on a link's name with a slash would act on its
    // target; a lone "/" is kept.
    std::string native = test_native_path(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (!give_tree(native, nobody->pw_uid, nobody->pw_gid)) {
        ADD_FAILURE() << "cannot give " << native << " to the user nobody";
        return UnprivilegedRun::failed;
    }
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "cannot start a child process";
        return UnprivilegedRun::failed;
    }
    // Groups go first and the user id last, since after setuid the process may no longer change
    // the others.
    if (child == 0) {
        // The child ends with _exit: nothing of this process's own clean-up runs as nobody.
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            std::fprintf(stderr, "cannot become the user nobody\n");
            _exit(1);
        }
        const UnprivilegedRun result = run_here(body);
        // _exit does not flush stdio, so the failure lines of the body would be lost without this.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result == UnprivilegedRun::passed ? 0 : result == UnprivilegedRun::skipped ? 2 : 1);
    }
    int status = 0;
    // A child killed by a signal, for example by a crash in body, has no exit status to read and
    // is caught here.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the unprivileged part of the test did not end normally";
        return UnprivilegedRun::failed;
    }
    // The parent's own test is not marked as skipped; the caller learns it from the result alone.
    if (WEXITSTATUS(status) == 2) return UnprivilegedRun::skipped;
    if (WEXITSTATUS(status) != 0) {
        // The child's failures were recorded only in its own copy of the test state, so one is
        // added here to fail the parent's test.
        ADD_FAILURE() << "the unprivileged part of the test failed (its lines are above)";
        return UnprivilegedRun::failed;
    }
    return UnprivilegedRun::passed;
#endif
}
