// The entry both programs share: the command line, the start-up, the run, and the one place
// where a raised failure becomes its report and exit code.

#include "programs/program_main.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "generator/header_file.h"
#include "generator/run_driver.h"
#include "inspect/collection_check.h"
#include "inspect/header_show.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/run_ends.h"
#include "services/shown_text.h"

#ifndef BEX_VERSION
#define BEX_VERSION "0"
#endif

namespace {

constexpr int EXIT_USAGE = 2;

constexpr const char* SYNOPSIS =
    "[--check [--format=FORMAT] | --show [--html] [--color[=WHEN]] [FILE...] | --help |"
    " --version]";

int print_usage(const ProgramChoice& choice) {
  std::printf(
      "Usage: %s %s\n"
      "Without an option, writes a header file DIRn.HED beside the listing file of every\n"
      "directory named in BEX.CFG in the current directory, and leaves the figures of the last\n"
      "one in COUNT. Arguments that do not begin with -- are ignored.\n"
      "  --check    read BEX.CFG and every listing as a run would, write nothing, and print\n"
      "             what the run will do with them and the figures it would write\n"
      "  --format=FORMAT\n"
      "             with --check: text (the default), lines as compilers write them, or\n"
      "             json, one JSON object a line\n"
      "  --show     draw the header files (those of BEX.CFG, or the FILEs) in UTF-8, in colour\n"
      "             when standard output is a terminal\n"
      "  --html     with --show: one HTML page instead, always in colour\n"
      "  --color[=WHEN]\n"
      "             with --show: colour always, never or auto (the default), which colours\n"
      "             only a terminal whose TERM is not dumb, and not when NO_COLOR is set\n"
      "             (not empty); --color alone means always\n"
      "  --help     this text\n"
      "  --version  the version\n"
      "Exit status: 0 after a normal end, 1 after a reported failure (or findings of --check),\n"
      "2 after a usage error.\n"
      "See %s(1).\n",
      choice.program_name, SYNOPSIS, choice.program_name);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int print_version(const ProgramChoice& choice) {
  std::printf("%s %s\n", choice.program_name, BEX_VERSION);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage_error(const ProgramChoice& choice, const char* argument, const char* what) {
  std::fprintf(stderr, "%s: %s %s; usage: %s %s\n", choice.program_name, what,
               shown_text(argument).c_str(), choice.program_name, SYNOPSIS);
  return EXIT_USAGE;
}

bool is_option(const char* argument) {
  return std::strncmp(argument, "--", 2) == 0;
}

enum class Action : unsigned char { run, help, version, check, show };

struct CommandLine {
  Action action = Action::run;
  bool html = false;
  ShowColour colour = ShowColour::automatic;  // the last --color given
  CheckFormat format = CheckFormat::text;     // the last --format given
  std::vector<std::string> files;             // --show's names, host paths
  const char* refused = nullptr;              // the first argument that cannot be taken, and why
  const char* reason = nullptr;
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

bool is_colour_option(const char* argument) {
  return std::strcmp(argument, "--color") == 0 || std::strncmp(argument, "--color=", 8) == 0;
}

// Options are recognised anywhere; with --show every other argument is a file to show.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool show = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) show = true;
    if (std::strcmp(argv[i], "--check") == 0) check = true;
  }
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    Action action = Action::run;
    if (std::strcmp(argument, "--help") == 0) {
      action = Action::help;
    } else if (std::strcmp(argument, "--version") == 0) {
      action = Action::version;
    } else if (std::strcmp(argument, "--check") == 0) {
      action = Action::check;
    } else if (std::strcmp(argument, "--show") == 0) {
      action = Action::show;
    } else if (show && std::strcmp(argument, "--html") == 0) {
      line.html = true;
      continue;
    } else if (show && is_colour_option(argument)) {
      if (!colour_choice(argument, &line.colour) && line.refused == nullptr) {
        line.refused = argument;
        line.reason = "unknown colour choice";
      }
      continue;
    } else if (check && std::strncmp(argument, "--format=", 9) == 0) {
      if (std::strcmp(argument + 9, "json") == 0) {
        line.format = CheckFormat::json;
      } else if (std::strcmp(argument + 9, "text") == 0) {
        line.format = CheckFormat::text;
      } else if (line.refused == nullptr) {
        line.refused = argument;
        line.reason = "unknown format";
      }
      continue;
    } else if (is_option(argument)) {
      if (line.refused == nullptr) {
        line.refused = argument;
        line.reason = "unknown option";
      }
      continue;
    } else {
      if (show) line.files.emplace_back(argument);
      continue;
    }
    if (line.action != Action::run && line.action != action && line.refused == nullptr) {
      line.refused = argument;
      line.reason = "one option at a time, not also";
    }
    line.action = action;
  }
  return line;
}

}  // namespace

int program_main(int argc, char** argv, const ProgramChoice& choice) {
  // A mistyped option must never rewrite every header file.
  const CommandLine command = parse_command_line(argc, argv);
  if (command.refused != nullptr) return usage_error(choice, command.refused, command.reason);
  if (command.action == Action::help) return print_usage(choice);
  if (command.action == Action::version) return print_version(choice);

  line7_line_end = choice.line7_line_end;
  int exit_code;
  if (!set_aside_failure_memory()) {
    // Nothing may be thrown without the reserve; nothing is open yet either.
    exit_code = report_failure(startup_failure(StartupFailure::out_of_memory), choice.module_name);
  } else {
    try {
      if (command.action == Action::check) {
        exit_code = check_collection(command.format);
      } else if (command.action == Action::show) {
        exit_code = show_headers(command.files, command.html, command.colour, choice.program_name);
      } else {
        start_services(choice.program_name);
        run_generator();
        exit_code = end_run(choice.module_name);
      }
    } catch (const FailureSignal& failure) {
      exit_code = report_failure(failure, choice.module_name);
    } catch (const std::bad_alloc&) {
      // Every other allocation of the run catches its own failure; this one was text storage.
      exit_code = report_failure(text_storage_failure(), choice.module_name);
    }
  }
  finish_console();
  return exit_code;
}
