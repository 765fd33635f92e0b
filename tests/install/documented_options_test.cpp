// The options each program takes, as its --help lists them, as its manual
// page and the README document them and as bash completion offers them:
// one list, in one order and the same groups, so that none of them drifts.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/install/install_fixture.h"

namespace install_test {
namespace {

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The option names at the start of `text` ("-h, --help  this text" gives
// -h and --help): words beginning with '-', separated by ", ".
std::vector<std::string> leading_options(const std::string& text) {
    std::vector<std::string> names;
    static const std::regex option(R"(^(--?[A-Za-z][A-Za-z-]*)(, )?)");
    std::smatch m;
    for (std::string rest = text; std::regex_search(rest, m, option);) {
        names.push_back(m[1]);
        if (!m[2].matched) break;
        rest = m.suffix();
    }
    return names;
}

std::vector<std::string> flat(const Groups& groups) {
    std::vector<std::string> all;
    for (const auto& g : groups) all.insert(all.end(), g.second.begin(), g.second.end());
    return all;
}

// --help: a line "Heading:" (or "Heading (...):") opens a group; a line
// indented by at most six blanks that begins with an option lists options.
Groups help_groups(const std::string& help) {
    Groups groups;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            groups.emplace_back(line.substr(0, std::min(line.find(" ("), line.size() - 1)), std::vector<std::string>{});
            continue;
        }
        const size_t indent = line.find_first_not_of(' ');
        if (groups.empty() || indent == std::string::npos || indent > 6 || line[indent] != '-') continue;
        for (const std::string& name : leading_options(line.substr(indent))) groups.back().second.push_back(name);
    }
    return groups;
}

// A roff line as text: font changes and the macro name gone, \- a hyphen,
// the quotes of macro arguments dropped.
std::string roff_text(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");
    line = std::regex_replace(line, std::regex("\""), "");
    return line;
}

// The page: each .SS subsection with the options of its .TP tags; those
// without options (keys, exit statuses) are left out.
Groups page_groups(const std::string& roff) {
    Groups groups;
    std::istringstream in(roff);
    bool tag_next = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SS ", 0) == 0) {
            groups.emplace_back(roff_text(line), std::vector<std::string>{});
        } else if (line.rfind(".SH ", 0) == 0) {
            groups.emplace_back("", std::vector<std::string>{});
        } else if (tag_next && !groups.empty()) {
            for (const std::string& name : leading_options(std::regex_replace(roff_text(line), std::regex(R"(\s*,\s*)"), ", ")))
                groups.back().second.push_back(name);
        }
        tag_next = line == ".TP";
    }
    std::erase_if(groups, [](const auto& g) { return g.second.empty(); });
    return groups;
}

// The README: the options of the rows of the tables in the section whose
// heading starts with `heading`, each cell's `-...` words in order.
std::vector<std::string> readme_options(const std::string& heading) {
    std::istringstream in(read_file(kSourceDir + "/README.md"));
    std::vector<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inside = line.rfind(heading, 0) == 0;
        if (!inside || line.rfind("| `-", 0) != 0) continue;
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        static const std::regex code("`(--?[A-Za-z][A-Za-z-]*)[^`]*`");
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), code); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1]);
    }
    return names;
}

// What bash completion offers for "PROGRAM -".
std::set<std::string> completed_options(const std::string& program, const std::string& script) {
    const Ran r = sh("bash " + shell_word(kSourceDir + "/tests/install/complete.bash") + " " +
                     shell_word(kSourceDir + "/completion/" + script) + " " + shell_word(program + " -"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line != "--") names.insert(line);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

std::string joined(const Groups& groups) {
    std::string s;
    for (const auto& [heading, names] : groups) s += heading + ": " + joined(names) + "\n";
    return s;
}

TEST(DocumentedOptions, HelpPageReadmeAndCompletionAgree) {
    const bool completion = fs::exists("/usr/share/bash-completion/bash_completion");
    const struct {
        const char* program;
        std::string binary;
        const char* readme_section;
        const char* completion_script;
    } programs[] = {
        {"diskutil", kBuildDir + "/host/diskutil", "## Naming other files", "launcher.bash"},
        {"tapeutil", kBuildDir + "/host/tapeutil", "## Naming other files", "launcher.bash"},
        {"tapearc", kBuildDir + "/tools/tapearc/tapearc", "## The tape archive on the host", "tapearc.bash"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        const Ran help = sh(shell_word(p.binary) + " --help");
        ASSERT_EQ(help.status, 0) << help.err;
        const Groups from_help = help_groups(help.out);
        ASSERT_GE(from_help.size(), 4u) << help.out;

        const Groups from_page = page_groups(read_file(kBuildDir + "/man/" + p.program + ".1"));
        EXPECT_EQ(joined(from_page), joined(from_help)) << "the manual page's OPTIONS against --help";

        EXPECT_EQ(joined(readme_options(p.readme_section)), joined(flat(from_help)))
            << "the README's table against --help";

        if (completion) {
            const std::vector<std::string> all = flat(from_help);
            const std::set<std::string> offered = completed_options(p.program, p.completion_script);
            EXPECT_EQ(joined(std::vector<std::string>(offered.begin(), offered.end())), joined(sorted(all)))
                << "what completion offers against --help";
        }
    }
    if (!completion) GTEST_SKIP() << "bash-completion is not installed: the completion's options were not compared";
}

}  // namespace
}  // namespace install_test
