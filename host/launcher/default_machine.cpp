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

bool make_dir(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return fail(error, path);
        if (!S_ISDIR(st.st_mode)) {
            error = path + ": not a folder";
            return false;
        }
        return true;
    }
    return fail(error, path);
}

// mkdir -p
bool make_dirs(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (!make_dir(path.substr(0, slash), error)) return false;
    return make_dir(path, error);
}

// Creates `path` with `size_bytes` (a hole, when no text) unless it exists.
bool make_file(const std::string& path, const std::string& text, uint64_t size_bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? true : fail(error, path);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok && size_bytes > text.size()) ok = ::ftruncate(fd, static_cast<off_t>(size_bytes)) == 0;
    if (!ok) {
        fail(error, path);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    return ::close(fd) == 0 || fail(error, path);
}

}  // namespace

std::string default_machine_home(std::string& error) {
    if (const std::string h = env("DOSPC_HOME"); !h.empty()) return h;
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

bool default_machine_create(const DefaultMachine& dm, std::string& error) {
    if (!make_dirs(dm.home, error)) return false;
    if (!make_file(dm.tape(), "", 0, error)) return false;
    if (!make_file(dm.scsi_disk(), "", kScsiDiskDefaultBytes, error)) return false;
    const std::string c = dm.drive_c();
    if (::mkdir(c.c_str(), 0755) != 0) return errno == EEXIST ? make_dir(c, error) : fail(error, c);
    return make_file(c + "/README.TXT", kReadme, 0, error) && make_dir(c + "/DATA", error) &&
           make_file(c + "/DATA/NOTES.TXT", kNotes, 0, error) && make_file(c + "/DATA/NUMBERS.DAT", kNumbers, 0, error);
}

}  // namespace host
