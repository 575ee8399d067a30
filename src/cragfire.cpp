// The client's entry point; everything else lives in the client library.
#include "main.h"

int main(int argc, char** argv) {
    return main_run(argc, argv);
}
