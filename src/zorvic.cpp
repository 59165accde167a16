// The program entry: everything else lives in the machine library.
#include "main.h"

int main(int argc, char** argv) { zorvic_main(argc, argv); }
