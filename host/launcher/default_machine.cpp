/*
 * Picks the host folder for the default machine and fills a drive C: folder with sample files. The
 * folder comes from environment variables first, then from the user database; filling stops at the
 * first failure. Both functions report failures through the caller's error string.
 */
#include "host/launcher/default_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// DOS text: CR LF line ends.
constexpr const char* kReadme =
    "This is drive C: of the default machine.\r\n"
    "\r\n"
    "Its files live in a folder of the host; files put there show up here\r\n"
    "when their names are DOS names (8 characters, a dot, 3 characters).\r\n";
constexpr const char* kNotes = "Sample data for backup and restore.\r\n";
constexpr const char* kNumbers = "1,2,3,5,8,13,21,34,55,89\r\n";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool fail(std::string& error, const std::string& path) {
    error = path + ": " + std::strerror(errno);
    return false;
}

bool make_file(const std::string& path, const std::string& text, std::string& error) {
    // O_EXCL refuses an existing file, so nothing already there is overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, path);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        // Builds the message before close and unlink can change errno.
        fail(error, path);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // A failed close counts as a failed write.
    return ::close(fd) == 0 || fail(error, path);
}

}  // namespace

std::string default_machine_home(std::string& error) {
    if (const std::string h = env("DOSPC_HOME"); !h.empty()) return h;
    // A relative XDG_DATA_HOME is ignored.
    if (const std::string x = env("XDG_DATA_HOME"); !x.empty() && x[0] == '/') return x + "/dospc";
    std::string home = env("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir ? pw->pw_dir : "";
    if (home.empty()) {
        error = "no place for the default machine: set DOSPC_HOME or HOME";
        return {};
    }
    return home + "/.local/share/dospc";
}

bool default_drive_c_fill(const std::string& dir, std::string& error) {
    const std::string data = dir + "/DATA";
    // Makes one level only: dir must exist, and an existing DATA is a failure.
    if (::mkdir(data.c_str(), 0755) != 0) return fail(error, data);
    return make_file(dir + "/README.TXT", kReadme, error) && make_file(data + "/NOTES.TXT", kNotes, error) &&
           make_file(data + "/NUMBERS.DAT", kNumbers, error);
}

}  // namespace host
