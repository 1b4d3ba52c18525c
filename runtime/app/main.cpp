// The program's entry. The toolchain has run every static initialiser by now
// (the processor check first of all); the rest is RuntimeMain's.
#include "runtime/app/runtime_main.h"

int main(int argc, char** argv) { return RuntimeMain(argc, argv); }
