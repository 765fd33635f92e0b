// tapearc's command line, in tar's manner: one mode letter (-t, -x, -d, -c,
// -r), short options that may be bundled (-tvf TAPE), their long forms, and
// the operands after them.
#include <cstring>

#include "tools/tapearc/tapearc.h"

namespace tapearc {

namespace {

// Ties a long name to a letter, so that both spellings end up in take() and follow the same rules
// there.
struct LongOption {
    const char* name;
    char letter;   // the short option it stands for
    bool value;
};

// Letters of the options that have only a long form.
constexpr char kImage = 'I';
// A code for the switch in take(), not something to type; it must differ from every real option
// letter.
constexpr char kVersion = '\1';

// take() accepts these codes, so the short-option loop asks here first; otherwise -I would pass as
// an image option without a value.
bool long_only(char letter) { return letter == kImage || letter == kVersion; }

// Several names may share a letter, as extract and get do. For f, C and V the value flag must
// agree with takes_value(), or the long and short forms would parse differently.
constexpr LongOption kLong[] = {
    {"list", 't', false},      {"extract", 'x', false}, {"get", 'x', false},     {"diff", 'd', false},
    {"compare", 'd', false},   {"create", 'c', false},  {"append", 'r', false},  {"file", 'f', true},
    {"directory", 'C', true},  {"label", 'V', true},    {"verbose", 'v', false}, {"image", kImage, true},
    {"help", 'h', false},      {"version", kVersion, false},
};

// Changes ASCII letters only, whatever the locale; bytes above 0x7F stay as they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Takes one option; false with `error` set.
bool take(char letter, const std::string& value, Options& o, std::string& error) {
    switch (letter) {
        case 't': case 'x': case 'd': case 'c': case 'r':
            // Repeating the same mode is harmless, but a second, different one is refused: -t -x
            // fails, -t -t does not.
            if (o.mode && o.mode != letter) {
                error = std::string("-") + o.mode + " and -" + letter + " cannot be given together";
                return false;
            }
            o.mode = letter;
            return true;
        // The options with a value simply overwrite, so the last one given counts.
        case 'f': o.tape = value; return true;
        case 'C': o.dir = value; return true;
        // The label is a volume name in every mode, so it can be upper-cased at once; operands
        // have to wait until the mode is known.
        case 'V': o.label = upper(value); return true;
        case kImage: o.image = value; return true;
        case 'v': o.verbose = true; return true;
        case 'h': o.help = true; return true;
        case kVersion: o.version = true; return true;
        default: error = std::string("-") + letter + ": no such option"; return false;
    }
}

bool takes_value(char letter) { return letter == 'f' || letter == 'C' || letter == 'V'; }

}  // namespace

// Works in two stages: the loop collects options and operands in any order, then the checks below
// judge the combination, since the mode may come last. On false, `error` holds the message and `o`
// may be partly filled.
bool parse_options(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short to be an option and counts as an operand, as does everything
        // after "--".
        if (ended || a.size() < 2 || a[0] != '-') {
            o.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            ended = true;
            continue;
        }
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // For "--file=a.tap" the sign is at 6, so 4 characters from position 2 give "file";
            // without a sign the rest of the argument is the name.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const LongOption* def = nullptr;
            for (const LongOption& l : kLong)
                if (name == l.name) def = &l;
            if (!def) {
                error = a.substr(0, eq) + ": no such option";
                return false;
            }
            std::string value;
            if (def->value) {
                // A value after the sign comes first, even an empty one. Otherwise the next
                // argument is used up as it stands, even when it begins with a dash.
                if (eq != std::string::npos) value = a.substr(eq + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else {
                    error = "--" + name + " needs a value";
                    return false;
                }
            } else if (eq != std::string::npos) {
                error = "--" + name + " takes no value";
                return false;
            }
            if (!take(def->letter, value, o, error)) return false;
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            const char letter = a[k];
            std::string value;
            if (takes_value(letter)) {
                // The rest of the bundle is the value if there is any: -ftape gives "tape", while
                // -tvf takes the next argument. A letter with a value must therefore come last, as
                // -fv names a tape "v".
                if (k + 1 < a.size()) value = a.substr(k + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else {
                    error = std::string("-") + letter + " needs a value";
                    return false;
                }
                if (!take(letter, value, o, error)) return false;
                // The remaining characters were the value and must not be read as option letters.
                break;
            }
            if (long_only(letter)) {
                error = std::string("-") + letter + ": no such option";
                return false;
            }
            if (!take(letter, value, o, error)) return false;
        }
    }
    // Help and version need neither mode nor tape, so they return before those checks; a bad
    // option found in the loop still fails first.
    if (o.help || o.version) return true;
    if (!o.mode) {
        error = "give one of -t, -x, -d, -c, -r";
        return false;
    }
    if (o.tape.empty()) {
        error = "-f TAPE is missing";
        return false;
    }
    const bool writes = o.mode == 'c' || o.mode == 'r';
    if (writes) {
        if (o.label.empty()) {
            error = "-V NAME is missing (the new volume's name)";
            return false;
        }
        if (o.label.size() > 11 || o.label.find_first_of(" \t") != std::string::npos) {
            error = "-V " + o.label + ": a volume name has 1 to 11 characters and no blanks";
            return false;
        }
        // The range 0x21 to 0x7E shuts out control characters and every byte of a non-ASCII UTF-8
        // character.
        for (const char c : o.label)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
                error = "-V " + o.label + ": only printable ASCII characters";
                return false;
            }
        // When writing, operands are host paths to store as files, which has no meaning for a
        // volume made from one disk image.
        if (!o.image.empty() && !o.operands.empty()) {
            error = "--image makes an image volume: give no PATHs with it";
            return false;
        }
    } else {
        // For -x and -d the first operand is the volume, so it must be there; -t without one lists
        // them all.
        if (o.mode != 't' && o.operands.empty()) {
            error = std::string("-") + o.mode + ": the VOLUME to read is missing";
            return false;
        }
        if (o.mode == 't' && o.operands.size() > 1) {
            error = "-t takes one VOLUME at most";
            return false;
        }
        if (o.mode == 'd' && o.operands.size() > 1) {
            error = "-d compares a whole volume: give one VOLUME and no PATTERN";
            return false;
        }
        // With -x, operands after the first are file patterns, and an image volume has no file
        // records to match them against.
        if (!o.image.empty() && (o.mode == 't' || o.operands.size() > 1)) {
            error = "--image goes with -x or -d and one VOLUME";
            return false;
        }
        // Here the operands are volume names and patterns, and list_volumes() compares names
        // exactly, so "backup" must become "BACKUP". In the writing modes they are host paths,
        // whose case matters, and stay untouched.
        for (std::string& s : o.operands) s = upper(s);
    }
    return true;
}

// A raw string, so the backslashes in \DATA\*.* and the line breaks stand as typed. Limits quoted
// in it, such as the 11 characters of a name, repeat checks in parse_options() and must change
// with them.
std::string usage() {
    return R"(Usage: tapearc -t -f TAPE [-v] [VOLUME]
       tapearc -x -f TAPE [-v] [-C DIR] VOLUME [PATTERN...]
       tapearc -x -f TAPE --image FILE VOLUME
       tapearc -d -f TAPE [-v] [-C DIR] VOLUME
       tapearc -d -f TAPE --image FILE VOLUME
       tapearc -c -f TAPE -V NAME [-v] [-C DIR] [PATH...]
       tapearc -r -f TAPE -V NAME [-v] [-C DIR] [PATH...]
       tapearc -c|-r -f TAPE -V NAME --image FILE[:C,H,S]

The tape utility's volumes in a SIMH .tap tape file, on the host.

Operation mode:
  -t, --list        list the volumes; with -v or a VOLUME, its files too
  -x, --extract, --get
                    extract a file volume into DIR (or an image volume to FILE)
  -d, --diff, --compare
                    compare a volume with DIR (or with the image FILE);
                    exit status 1 when something differs
  -c, --create      write a new volume at the beginning of the tape (what the
                    tape held before is lost)
  -r, --append      add a volume behind the last one (its id is the last + 1)
Tape and folder:
  -f, --file TAPE   the tape file
  -C, --directory DIR
                    the folder that stands for the DOS drive (default: .);
                    it must exist
Volumes:
  -V, --label NAME  the new volume's name: 1 to 11 characters, no blanks
      --image FILE[:C,H,S]
                    an image volume of the disk image FILE; without a
                    geometry, a floppy's comes from its boot sector and a
                    hard disk's is 64 heads of 32 sectors (127 x 63 beyond
                    1,024 cylinders)
Informative output:
  -v, --verbose     name each file handled; -t shows attributes (rhsa), size,
                    date and the DOS path of each file
  -h, --help        this text
      --version     the version

VOLUME is a volume's name as -t lists it, not its id. VOLUME, NAME and
PATTERN are upper-cased. A PATTERN without a backslash (or slash) is a DOS
file pattern such as *.TXT for names in every folder; with one, what is
before the last names a folder and its subtree (\DATA\*.*). PATHs are host
paths below DIR (default: all of DIR); their names must be DOS 8.3 names as
they stand, lower case taken as upper case. A PATH that DOS cannot hold is
refused and the tape left as it was; what DOS cannot hold inside a folder is
left out with a message, and the volume written with the rest.

Exit status: 0 done; 1 -d found differences; 2 an error, or something was
refused or left out (one line each on standard error).
)";
}

}  // namespace tapearc
