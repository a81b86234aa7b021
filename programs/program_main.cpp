// The entry both programs share: the command line, the start-up, the run, and the one place
// where a raised failure becomes its report and exit code.

#include "programs/program_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "generator/header_file.h"
#include "generator/run_driver.h"
#include "inspect/collection_check.h"
#include "inspect/header_show.h"
#include "platform/host_advice.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/run_ends.h"
#include "services/run_start.h"
#include "services/shown_text.h"

#ifndef BEX_VERSION
#define BEX_VERSION "0"
#endif

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE_FAILED = 1;

enum class Action : unsigned char { run, help, version, check, show };

// Every option, in the order --help lists them: the one list of them, which the shell's
// completion reads too. An entry without help is another name of the entry before it.
struct OptionEntry {
  const char* name;
  Action action;      // Action::run: a choice that goes with the option it needs, or "--"
  const char* needs;  // that option, or null
  const char* shown;  // as --help lists it
  const char* help;   // --help's text; each "\n" starts an indented line
};

constexpr OptionEntry OPTIONS[] = {
    {"--check", Action::check, nullptr, "--check",
     "read BEX.CFG and every listing as a run would, write\n"
     "nothing, and print what the run will do with them and the\n"
     "figures it would write"},
    {"--format", Action::run, "--check", "--format=FORMAT",
     "with --check: text (the default), lines as compilers\n"
     "write them, or json, one JSON object a line"},
    {"--show", Action::show, nullptr, "--show",
     "draw the header files (those of BEX.CFG, or the FILEs) in\n"
     "UTF-8, in colour when standard output is a terminal"},
    {"--html", Action::run, "--show", "--html",
     "with --show: one HTML page instead, always in colour"},
    {"--color", Action::run, "--show", "--color[=WHEN]",
     "with --show: colour always, never or auto (the default),\n"
     "which colours only a terminal whose TERM is not dumb, and\n"
     "not when NO_COLOR is set (not empty); --color alone means\n"
     "always"},
    {"--help", Action::help, nullptr, "--help", "this text"},
    {"-h", Action::help, nullptr, "-h", nullptr},
    {"-?", Action::help, nullptr, "-?", nullptr},
    {"/?", Action::help, nullptr, "/?", nullptr},
    {"--version", Action::version, nullptr, "--version",
     "the version, the copyright and the licence"},
    {"--", Action::run, nullptr, "--", "the end of the options: what follows is a FILE of --show"},
};

constexpr const char* COLOUR_OPTION = "--color";
constexpr const char* HTML_OPTION = "--html";
constexpr const char* FORMAT_OPTION = "--format";
constexpr const char* END_OF_OPTIONS = "--";
constexpr std::size_t HELP_COLUMN = 18;  // where the options' texts begin

// "--color" also stands for "--color=WHEN", "--format" only for "--format=FORMAT".
const OptionEntry* option_entry(const char* argument) {
  if (std::strcmp(argument, FORMAT_OPTION) == 0) return nullptr;  // it needs its FORMAT
  if (std::strncmp(argument, "--color=", 8) == 0) argument = COLOUR_OPTION;
  if (std::strncmp(argument, "--format=", 9) == 0) argument = FORMAT_OPTION;
  for (const OptionEntry& entry : OPTIONS) {
    if (std::strcmp(argument, entry.name) == 0) return &entry;
  }
  return nullptr;
}

// The options' lines of --help: the names, then the text from HELP_COLUMN on (on the next
// line when the names reach it).
std::string options_text() {
  std::string out;
  constexpr std::size_t count = sizeof OPTIONS / sizeof OPTIONS[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (OPTIONS[i].help == nullptr) continue;
    std::string names = std::string("  ") + OPTIONS[i].shown;
    for (std::size_t k = i + 1; k < count && OPTIONS[k].help == nullptr; ++k) {
      names += std::string(", ") + OPTIONS[k].shown;
    }
    out += names;
    if (names.size() + 2 > HELP_COLUMN) {
      out += "\n" + std::string(HELP_COLUMN, ' ');
    } else {
      out += std::string(HELP_COLUMN - names.size(), ' ');
    }
    for (const char* c = OPTIONS[i].help; *c != '\0'; ++c) {
      out += *c;
      if (*c == '\n') out += std::string(HELP_COLUMN, ' ');
    }
    out += '\n';
  }
  return out;
}

// False, with what went wrong on standard error, when standard output did not take it all.
bool written_out(const ProgramChoice& choice, const char* what) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int error = errno;
  std::fprintf(stderr, "%s: writing %s to standard output: %s\n", choice.program_name, what,
               std::strerror(error));
  return false;
}

int print_usage(const ProgramChoice& choice) {
  const char* name = choice.program_name;
  std::printf(
      "Usage: %s\n"
      "  or:  %s --check [--format=FORMAT]\n"
      "  or:  %s --show [--html] [--color[=WHEN]] [--] [FILE...]\n"
      "  or:  %s --help | --version\n"
      "Without an option, writes a header file DIRn.HED beside the listing file of\n"
      "every directory named in BEX.CFG in the current directory, and leaves the\n"
      "figures of the last one in COUNT. Other arguments are ignored, as under DOS,\n"
      "unless they begin with -.\n",
      name, name, name, name);
  std::fputs(options_text().c_str(), stdout);
  std::printf(
      "Exit status: 0 after a normal end, 1 after a reported failure (or findings of\n"
      "--check), 2 after a usage error.\n"
      "Full documentation: %s\n",
      host_manual_page(name).c_str());
  return written_out(choice, "the help") ? 0 : EXIT_WRITE_FAILED;
}

int print_version(const ProgramChoice& choice) {
  std::printf(
      "%s %s\n"
      "Copyright (C) 2026 the bex60 developers\n"
      "License MIT: free to use, copy, change and pass on, with this notice kept.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      choice.program_name, BEX_VERSION);
  return written_out(choice, "the version") ? 0 : EXIT_WRITE_FAILED;
}

int usage_error(const ProgramChoice& choice, const std::string& what) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", choice.program_name, what.c_str(),
               choice.program_name);
  return EXIT_USAGE;
}

struct CommandLine {
  Action action = Action::run;
  bool html = false;
  ShowColour colour = ShowColour::automatic;  // the last --color given
  CheckFormat format = CheckFormat::text;     // the last --format given
  std::vector<std::string> files;             // --show's names, host paths
  std::string refused;                        // why the first argument that cannot be taken is not
};

// --color alone means always, as --color[=WHEN] does elsewhere; false for another WHEN.
bool colour_choice(const char* argument, ShowColour* colour) {
  if (std::strcmp(argument, "--color") == 0 || std::strcmp(argument, "--color=always") == 0) {
    *colour = ShowColour::always;
  } else if (std::strcmp(argument, "--color=never") == 0) {
    *colour = ShowColour::never;
  } else if (std::strcmp(argument, "--color=auto") == 0) {
    *colour = ShowColour::automatic;
  } else {
    return false;
  }
  return true;
}

void refuse(CommandLine& line, const std::string& why) {
  if (line.refused.empty()) line.refused = why;
}

// Options are recognised anywhere before "--"; with --show every other argument is a file to
// show. An argument that begins with "-" and is no option is refused: a mistyped option must
// never become a run that rewrites every header. Others ("/Q", a word) are ignored.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool show = false;
  bool check = false;
  for (int i = 1; i < argc && std::strcmp(argv[i], END_OF_OPTIONS) != 0; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) show = true;
    if (std::strcmp(argv[i], "--check") == 0) check = true;
  }
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const OptionEntry* entry = options_ended ? nullptr : option_entry(argument);
    if (entry == nullptr) {
      if (!options_ended && argument[0] == '-') {
        refuse(line, "unknown option " + shown_text(argument));
      } else if (show) {
        line.files.emplace_back(argument);
      }
      continue;
    }
    if (std::strcmp(entry->name, END_OF_OPTIONS) == 0) {
      options_ended = true;
      continue;
    }
    const bool needed_given =
        entry->needs == nullptr || (std::strcmp(entry->needs, "--show") == 0 ? show : check);
    if (!needed_given) {
      refuse(line, std::string(entry->name) + " needs " + entry->needs);
      continue;
    }
    if (std::strcmp(entry->name, HTML_OPTION) == 0) {
      line.html = true;
      continue;
    }
    if (std::strcmp(entry->name, COLOUR_OPTION) == 0) {
      if (!colour_choice(argument, &line.colour)) {
        refuse(line, "unknown colour choice " + shown_text(argument));
      }
      continue;
    }
    if (std::strcmp(entry->name, FORMAT_OPTION) == 0) {
      if (std::strcmp(argument + 9, "json") == 0) {
        line.format = CheckFormat::json;
      } else if (std::strcmp(argument + 9, "text") == 0) {
        line.format = CheckFormat::text;
      } else {
        refuse(line, "unknown format " + shown_text(argument));
      }
      continue;
    }
    if (line.action != Action::run && line.action != entry->action) {
      refuse(line, "one option at a time, not also " + shown_text(argument));
    }
    line.action = entry->action;
  }
  return line;
}

}  // namespace

int program_main(int argc, char** argv, const ProgramChoice& choice) {
  // A mistyped option must never rewrite every header file.
  const CommandLine command = parse_command_line(argc, argv);
  if (!command.refused.empty()) return usage_error(choice, command.refused);
  if (command.action == Action::help) return print_usage(choice);
  if (command.action == Action::version) return print_version(choice);

  line7_line_end = choice.line7_line_end;
  int exit_code;
  if (!set_aside_failure_memory()) {
    // Nothing may be thrown without the reserve; nothing is open yet either.
    exit_code = report_failure(startup_failure(StartupFailure::out_of_memory), choice.program_name,
                               choice.module_name);
  } else {
    try {
      if (command.action == Action::check) {
        exit_code = check_collection(command.format);
      } else if (command.action == Action::show) {
        exit_code = show_headers(command.files, command.html, command.colour, choice.program_name);
      } else {
        start_services(choice.program_name);
        run_generator();
        exit_code = end_run(choice.program_name, choice.module_name);
      }
    } catch (const FailureSignal& failure) {
      exit_code = report_failure(failure, choice.program_name, choice.module_name);
    } catch (const std::bad_alloc&) {
      // Every other allocation of the run catches its own failure; this one was text storage.
      exit_code = report_failure(text_storage_failure(), choice.program_name, choice.module_name);
    }
  }
  finish_console();
  return exit_code;
}
