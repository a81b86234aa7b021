// The entry both programs share: the command line, the start-up, the run, and the one place
// where a raised failure becomes its report and exit code.

#include "programs/program_main.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "generator/header_file.h"
#include "generator/run_driver.h"
#include "platform/host_lock.h"
#include "services/console.h"
#include "services/failure.h"

#ifndef BEX_VERSION
#define BEX_VERSION "0"
#endif

namespace {

int print_usage(const ProgramChoice& choice) {
  std::printf(
      "Usage: %s\n"
      "Writes a header file DIRn.HED beside the listing file of every directory named in\n"
      "BEX.CFG in the current directory, and leaves the figures of the last one in COUNT.\n"
      "Options, each given alone: --help (this text), --version. Any other argument is ignored.\n"
      "Exit status: 0 after a normal end, 1 after a reported failure.\n"
      "See %s(1).\n",
      choice.program_name, choice.program_name);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int print_version(const ProgramChoice& choice) {
  std::printf("%s %s\n", choice.program_name, BEX_VERSION);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int program_main(int argc, char** argv, const ProgramChoice& choice) {
  // Asking for help must never rewrite every header file.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return print_usage(choice);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return print_version(choice);

  line7_line_end = choice.line7_line_end;
  int exit_code;
  if (!set_aside_failure_memory()) {
    // Nothing may be thrown without the reserve; nothing is open yet either.
    exit_code = report_failure(startup_failure(StartupFailure::out_of_memory), choice.module_name);
  } else {
    try {
      start_services();
      // A second run in this directory waits here, before its screen is cleared, until the
      // first has closed its files.
      host_lock_working_directory();
      run_generator();
      exit_code = end_run(choice.module_name);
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
