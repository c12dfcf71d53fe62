// The program: the sign-in and launcher hub of the suite.
#include "app/Road.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
