// The program's entry point: its start is Demarrer's (src/demarrage.cpp).
#include "demarrage.h"

int main(int argc, char* argv[]) {
    return Demarrer(argc, argv);
}
