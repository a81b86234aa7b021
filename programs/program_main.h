// The entry both programs share: the command line, the start-up, the run, and the one place
// where a raised failure becomes its report and exit code.
#pragma once

struct ProgramChoice {
  const char* program_name;  // "bex60"
  const char* module_name;   // 8 characters, as the report shows it
  bool line7_line_end;       // the one build-time difference between the programs
};

int program_main(int argc, char** argv, const ProgramChoice& choice);
