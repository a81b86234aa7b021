// bex60x: the seventh header line ends with CR LF, like the others.

#include "programs/program_main.h"

int main(int argc, char** argv) {
  return program_main(argc, argv, {"bex60x", "BEX60X  ", true});
}
