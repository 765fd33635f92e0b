#include "formats/hard_links.h"

namespace formats {

namespace {

// A file name as a shell word: quoted when it holds more than letters,
// digits and the punctuation a shell leaves alone.
std::string shell_word(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+./,:=@%") ==
                          std::string::npos)
        return s;
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string hard_link_refusal(const std::string& path, nlink_t links) {
    const std::string f = shell_word(path), own = shell_word(path + ".own");
    return path + ": has " + std::to_string(links) +
           " hard links, and writing it would change it under its other names too; give it a file of its own: cp " +
           f + " " + own + " && mv " + own + " " + f;
}

}  // namespace formats
