// bex60: the seventh header line ends without a line end.

#include "programs/program_main.h"

int main(int argc, char** argv) {
  return program_main(argc, argv, {"bex60", "BEX60   ", false});
}
