// The program's entry on Linux: the arguments are UTF-8 bytes already.
#include <string>
#include <vector>

#include "host/platform.h"

int main(int argc, char** argv) { return host::program_main(std::vector<std::string>(argv + 1, argv + argc)); }
