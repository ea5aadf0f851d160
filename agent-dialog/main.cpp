/*
 * Runs the application object's start-up with the command line, then returns 0.
 */
#include "VelcaroApp.h"

int main(int argc, char **argv) {
    theApp.InitInstance(argc, argv);
    return 0;
}
