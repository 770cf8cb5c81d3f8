// The main of a benchmark binary that has none of its own. Alone in its object, so that the
// linker takes it from the library only where the binary defines no main.
#include "bench/main/benchmark_main.h"

int main(int argc, char** argv) { return bench::Main(argc, argv); }
